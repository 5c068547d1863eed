// The end-to-end encryption form's pure rules.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { isRecoveryKeyText, newPassphraseProblem, unlockArgs } from '../../ui/e2ee-rules.js';

describe('isRecoveryKeyText', () => {
  const cases = [
    ['7K3QD-0A1BC-ZZZZZ-12345-ABCDE-FGHJK-MNPQR-STVWX', true],
    ['7k3qd-0a1bc-zzzzz-12345-abcde-fghjk-mnpqr-stvwx', true],
    ['7K3QD 0A1BC ZZZZZ 12345 ABCDE FGHJK MNPQR STVWX', true],
    ['7K3QD0A1BCZZZZZ12345ABCDEFGHJKMNPQRSTVWX', true],
    ['7K3QD-0A1BC-ZZZZZ-12345-ABCDE-FGHJK-MNPQR', false],
    ['7K3QD-0A1BC-ZZZZZ-12345-ABCDE-FGHJK-MNPQR-STVWX-YYYYY', false],
    ['mây trắng bay qua đồi', false],
    ['', false],
  ];
  for (const [text, expected] of cases) {
    it(`${JSON.stringify(text)} → ${expected}`, () => assert.equal(isRecoveryKeyText(text), expected));
  }
});

describe('unlockArgs', () => {
  it('sends a recovery key as one, anything else as the passphrase unchanged', () => {
    assert.deepEqual(unlockArgs(' 7K3QD-0A1BC-ZZZZZ-12345-ABCDE-FGHJK-MNPQR-STVWX '), {
      recoveryKey: '7K3QD-0A1BC-ZZZZZ-12345-ABCDE-FGHJK-MNPQR-STVWX',
    });
    assert.deepEqual(unlockArgs(' có dấu cách '), { passphrase: ' có dấu cách ' });
  });
});

describe('newPassphraseProblem', () => {
  it('counts characters, not bytes, and wants both entries alike', () => {
    assert.equal(newPassphraseProblem('ngắn', 'ngắn'), 'tooShort');
    assert.equal(newPassphraseProblem('đđđđđđđ', 'đđđđđđđ'), 'tooShort');
    assert.equal(newPassphraseProblem('đđđđđđđđ', 'đđđđđđđđ'), null);
    assert.equal(newPassphraseProblem('mây trắng bay', 'mây trắng bay '), 'mismatch');
  });
});
