// Exercises the command bridge and reports each outcome through the "report" command.
(async function () {
  const shell = window.vtShell;
  const report = (name, value) => shell.invoke('report', { name: name, value: value });
  const outcome = (promise) => promise.then(
    (value) => ({ resolved: value === undefined ? null : value }),
    (error) => ({ rejected: String(error) }));

  await report('echo', await outcome(shell.invoke('echo', { text: 'привет', n: 5 })));
  await report('fail', await outcome(shell.invoke('fail', {})));
  await report('unknown', await outcome(shell.invoke('no_such_command', {})));
  await report('wrong-type', await outcome(shell.invoke('echo', { text: 5 })));
  await report('missing', await outcome(shell.invoke('echo')));
  const bytes = new Uint8Array(1024);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) & 255;
  await report('bytes', await outcome(shell.invoke('bytes', bytes.subarray(0, 1000))));
  await report('later', await outcome(shell.invoke('later', {})));
  const win = shell.window.getCurrentWindow();
  await report('hide', await outcome(win.hide()));
  await report('size', await outcome(win.innerSize()));
  await report('clipboard', await outcome(shell.clipboard.writeText('x')));
  await report('convert', shell.convertSrc('/папка/last shot.png', 'shot'));
  await report('done', true);
})();
