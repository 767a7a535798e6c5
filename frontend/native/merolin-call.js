// Injected by the desktop web view before any script of the page runs, so the
// page can post to the shell from its first line. Text only: the shell reads
// every message as a string.
(() => {
  const merolin = (window.merolin = window.merolin || {});
  merolin.call = (text) => window.webkit.messageHandlers.merolin.postMessage(String(text));
})();
