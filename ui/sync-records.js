// What the page reads from the cloud's answers: pure rules, no page state.

// Whether a failure's text means that no answer came back: the page is then offline.
export const isOfflineFailure = (text) => /Network|fetch/.test(text);
