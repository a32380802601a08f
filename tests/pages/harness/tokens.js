// The @NAME@ tokens of the main page take the build's service addresses, by the rule the build
// itself follows (ui/pages.cmake, and base/build_tokens.cpp for the dictionaries), so that the
// harness serves the page as the program carries it.
function addressParts(address) {
  const schemeEnd = address.indexOf('://');
  const hostStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
  const rest = address.slice(hostStart);
  const slash = rest.indexOf('/');
  const host = slash < 0 ? rest : rest.slice(0, slash);
  return { origin: address.slice(0, hostStart) + host, host };
}

export function pageTokens(settings) {
  const cdn = addressParts(settings.cdn_base);
  return {
    DIRECT_UPLOAD_HOST: settings.direct_upload_host,
    API_HOST: addressParts(settings.api_base).host,
    ACCOUNT_PAGE: `${cdn.origin}/account/`,
    CDN_ORIGIN: cdn.origin,
    CDN_HOST: cdn.host,
    API_BASE: settings.api_base,
  };
}

const escapeHtml = (text) => String(text).replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;').replaceAll('"', '&quot;');

export function fillPageTokens(html, settings) {
  let out = html;
  for (const [name, value] of Object.entries(pageTokens(settings))) out = out.replaceAll(`@${name}@`, escapeHtml(value));
  return out;
}
