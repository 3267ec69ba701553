// Stopping folder work: the abort error a stopped turn ends with, and
// waiting for work only until Stop is pressed (or a grace time has passed).

export function abortError() {
  const err = new Error('aborted');
  err.name = 'AbortError';
  return err;
}

// Folder work can wait forever in the system (a mount that stopped
// answering). The turn stops waiting for it when Stop is pressed; the work
// is left to end by itself and its outcome is dropped.
export function untilStopped(work, signal) {
  const running = Promise.resolve(work);
  if (!signal) return running;
  running.catch(() => {});
  if (signal.aborted) return Promise.reject(abortError());
  return new Promise((resolve, reject) => {
    const stop = () => reject(abortError());
    signal.addEventListener('abort', stop, { once: true });
    running.then(
      (v) => {
        signal.removeEventListener('abort', stop);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener('abort', stop);
        reject(e);
      },
    );
  });
}

// `work`'s outcome, or `fallback` once `ms` have passed.
export function within(work, ms, fallback) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(fallback), ms);
  });
  Promise.resolve(work).catch(() => {});
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}

export const isStop = (err, signal) => err?.name === 'AbortError' && !!signal?.aborted;
