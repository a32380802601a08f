// Reports whether the policy let a style attribute and an inline script through.
(function () {
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
  window.addEventListener('load', () => {
    setTimeout(() => {
      const styled = getComputedStyle(document.getElementById('styled')).color;
      const plain = getComputedStyle(document.getElementById('plain')).color;
      window.vtShell.invoke('report', {
        name: 'csp',
        value: { styled: styled, plain: plain, inlineRan: window.inlineRan === true, violations: violations },
      });
    }, 0);
  });
})();
