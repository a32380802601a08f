// Runs inside a frame: tries the message channel directly (it has no token) and reports what
// happened through the top frame's object.
(async function () {
  const result = { hasShell: typeof window.vtShell !== 'undefined' };
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.vtshell;
  if (channel) {
    const call = { t: 'guess', k: 'invoke', n: 'report', a: JSON.stringify({ name: 'from-frame', value: true }) };
    try {
      result.reply = JSON.parse(await channel.postMessage(call));
    } catch (error) {
      result.error = String(error);
    }
  }
  await window.parent.vtShell.invoke('report', { name: 'frame', value: result });
})();
