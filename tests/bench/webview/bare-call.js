// The bare engine's end of the page's merolin.call: a direct post to its one
// message handler, the baseline the shell's relayed bridge is measured against.
window.merolin = { call: (text) => window.webkit.messageHandlers.merolin.postMessage(String(text)) };
