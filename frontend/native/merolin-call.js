// Injected by the desktop web view into the top frame of the content before
// any script of the page runs, so the page can post to the shell from its
// first line. Text only: the shell reads every message as a string. The page
// cannot post to the shell itself: the shell listens in a script world of its
// own, which takes the text from this event (merolin-relay.js).
(() => {
  const merolin = (window.merolin = window.merolin || {});
  merolin.call = (text) =>
    document.dispatchEvent(new CustomEvent('merolin-call', { detail: String(text) }));
})();
