// Listens for "ping" and reports what arrived when "done" comes.
(async function () {
  const shell = window.vtShell;
  const pings = [];
  try {
    await shell.listen('ping', (e) => pings.push(e.payload));
    await shell.listen('done', () => shell.invoke('report', { name: 'pings', value: pings }));
    await shell.invoke('report', { name: 'ready', value: true });
  } catch (error) {
    await shell.invoke('report', { name: 'listen-refused', value: String(error) });
  }
})();
