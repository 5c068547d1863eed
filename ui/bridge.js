// The page's one road to the native core. The shell installs window.__TOVALNEX__ before any page
// script runs; it is taken once, here, at load.
const shell = window.__TOVALNEX__;

export function invoke(command, args) {
  if (!shell || typeof shell.invoke !== 'function') {
    return Promise.reject('Tovalnex bridge is not available');
  }
  return shell.invoke(command, args);
}
