// Runs in the shell's own script world of the content's top frame, the only
// world that can post to the shell: frames and pages of other origins never
// get it. Passes on what the page's merolin.call sends.
document.addEventListener('merolin-call', (event) => {
  if (typeof event.detail === 'string') window.webkit.messageHandlers.merolin.postMessage(event.detail);
});
