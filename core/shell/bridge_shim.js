// Installed by the shell before any page script runs: the page's only road to the core.
(function () {
  'use strict';
  if (window.top !== window) return;

  const pending = new Map();
  const queued = [];
  let nextId = 1;
  let channel = null;

  function withChannel(action) {
    if (channel) action(channel);
    else queued.push(action);
  }

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      let json = '';
      try {
        if (args !== undefined && args !== null) json = JSON.stringify(args);
      } catch (e) {
        reject(String(e));
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject, command: String(command) });
      withChannel((bridge) => bridge.invoke(id, String(command), json));
    });
  }

  // An answer that arrived but cannot be read still settles its promise, with a text that says so.
  function settle(call, json) {
    let value;
    try {
      value = JSON.parse(json);
    } catch (e) {
      call.reject('Bridge answer could not be read (' + String(json).length + ' characters): ' + String(e));
      return;
    }
    call.resolve(value);
  }

  // Large answers wait at the app's origin and are fetched as plain text in one piece.
  function fetchParked(call, token) {
    const request = new XMLHttpRequest();
    request.open('GET', '/__bridge/result/' + encodeURIComponent(token));
    request.onload = () =>
      request.status === 200 ? settle(call, request.responseText) : call.reject('Bridge answer lost (' + request.status + ')');
    request.onerror = () => call.reject('Bridge answer lost');
    request.send();
  }

  function answered(id, kind, payload) {
    const call = pending.get(id);
    if (!call) return;
    if (kind === 'parked') {
      // Still pending until fetched, so that closing waits for it too.
      fetchParked({
        resolve: (v) => { pending.delete(id); call.resolve(v); },
        reject: (e) => { pending.delete(id); call.reject(e); },
      }, payload);
      return;
    }
    pending.delete(id);
    if (kind === 'error') call.reject(payload);
    else settle(call, payload);
  }

  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) return false;
    new QWebChannel(qt.webChannelTransport, (ch) => {
      const bridge = ch.objects.tovalnex;
      bridge.answered.connect(answered);
      channel = bridge;
      queued.splice(0).forEach((action) => action(bridge));
    });
    return true;
  }
  if (!connect()) document.addEventListener('DOMContentLoaded', connect, { once: true });

  // Whether every call closing waits for has answered. The shell's command table says which calls
  // closing abandons (network requests); before the channel is up, it waits for all.
  function callsSettled() {
    const abandoned = new Set((channel && channel.abandonedOnClose) || []);
    for (const call of pending.values()) if (!abandoned.has(call.command)) return false;
    return true;
  }

  // The page's part of closing, which the shell starts and bounds in time: give the page its
  // unload moment (it starts a silent save of unsaved edits there), wait for its beforeClose hook
  // and until its calls have answered, then report to the shell.
  async function prepareClose() {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    try {
      window.dispatchEvent(new Event('beforeunload', { cancelable: true }));
      const hook = window.__TOVALNEX__ && window.__TOVALNEX__.beforeClose;
      if (typeof hook === 'function') await hook();
      // A save may start after an await of its own: require two quiet checks in a row.
      let quiet = 0;
      while (quiet < 2) {
        quiet = callsSettled() ? quiet + 1 : 0;
        await sleep(25);
      }
    } catch (e) {
      // Closing goes on whatever the page did.
    }
    withChannel((bridge) => bridge.closeReady());
  }

  // Link opener: links meant for the outside world go to the system's default handler.
  const EXTERNAL_PROTOCOLS = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (e) => {
    if (e.button !== 0 || e.defaultPrevented || e.metaKey || e.altKey) return;
    const link = e.composedPath().find((n) => n instanceof Element && n.localName === 'a');
    if (!link || !link.getAttribute('href')) return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (err) {
      return;
    }
    if (!EXTERNAL_PROTOCOLS.has(url.protocol)) return;
    e.preventDefault();
    withChannel((bridge) => bridge.openLink(url.href));
  });

  // Drag region: pressing on a free part of an element marked data-tovalnex-drag-region moves the
  // window; a double click maximises or restores it, as a system title bar does.
  function isNoDrag(el, region) {
    for (let n = el; n && n !== region.parentElement; n = n.parentElement) {
      if (n.matches('button, a, input, textarea, select, [contenteditable]')) return true;
      const style = getComputedStyle(n);
      if (style.getPropertyValue('-webkit-app-region') === 'no-drag' || style.webkitAppRegion === 'no-drag') return true;
    }
    return false;
  }
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest('[data-tovalnex-drag-region]');
    if (!region || isNoDrag(e.target, region)) return;
    e.preventDefault();
    invoke(e.detail === 2 ? 'window_maximize' : 'window_start_drag').catch(() => {});
  }, true);

  const api = window.__TOVALNEX__ || {};
  api.invoke = invoke;
  api._prepareClose = prepareClose;
  window.__TOVALNEX__ = api;
})();
