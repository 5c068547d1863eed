// Pure words of the import and export dialog: the toast an import ends with and the progress line.
import { fileNameOf } from './text-utils.js';

const count = (value) => (Number.isFinite(value) && value > 0 ? Math.floor(value) : 0);

// "📥 Đã nhập 3 ghi chú · bỏ qua 1 · lỗi 1: a.enex: why" (skipped: duplicates and trashed notes) — the first failure named, the
// others counted; parts with nothing to say are left out.
export function importSummary(answer, T) {
  const t = T.transfer;
  const failed = Array.isArray(answer?.failed) ? answer.failed : [];
  const parts = [`${t.importedPrefix}${count(answer?.imported)} ${t.notesWord}`];
  const skipped = count(answer?.skipped);
  if (skipped > 0) parts.push(`${t.skippedPrefix}${skipped}`);
  if (failed.length > 0) {
    const first = failed[0] ?? {};
    let failure = `${t.failedPrefix}${failed.length}: ${fileNameOf(first.path ?? '')}: ${first.error ?? ''}`;
    if (failed.length > 1) failure += `${t.othersPrefix}${failed.length - 1}${t.othersSuffix}`;
    parts.push(failure);
  }
  return parts.join(' · ');
}

// "Đang nhập 12 / 40"; before the core has counted what it will do, the kind of run alone.
export function progressText(progress, kind, T) {
  const t = T.transfer;
  const what = (progress?.kind || kind) === 'export' ? t.exporting : t.importing;
  const total = progress?.running ? count(progress.total) : 0;
  if (total === 0) return `${what}…`;
  return `${what} ${Math.min(count(progress.done), total)} ${t.of} ${total}`;
}
