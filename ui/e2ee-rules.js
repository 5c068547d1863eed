// Pure rules of the end-to-end encryption form: what a typed secret is, and what is wrong with a
// new passphrase before the core is asked.

export const MIN_PASSPHRASE_CHARS = 8;

// A recovery key as the app shows it: 8 groups of 5 letters and digits, dashes or spaces between
// them optional.
export function isRecoveryKeyText(text) {
  return /^[0-9A-Za-z]{5}([\s-]*[0-9A-Za-z]{5}){7}$/.test(String(text).trim());
}

// The unlock call's arguments for what was typed.
export function unlockArgs(text) {
  const value = String(text).trim();
  return isRecoveryKeyText(value) ? { recoveryKey: value } : { passphrase: String(text) };
}

// 'tooShort', 'mismatch' or null.
export function newPassphraseProblem(passphrase, again) {
  if ([...String(passphrase)].length < MIN_PASSPHRASE_CHARS) return 'tooShort';
  if (passphrase !== again) return 'mismatch';
  return null;
}
