// The command channel inside the real window: run by the "host" smoke case,
// results reported as one line "HOST-CHECK {json}" through smoke_report.
const { invoke, Channel } = window.__HOST__.core;
const report = (line) => invoke('smoke_report', { line });
const settle = (p) => p.then((v) => ['ok', v], (e) => ['rejected', typeof e, String(e)]);

async function channelOrder(order, n) {
  const got = [];
  const ch = new Channel();
  ch.onmessage = (m) => {
    got.push(m.n);
    if (m.n === 1) throw new Error('handler fault on purpose');
  };
  await invoke('test_channel', { channel: ch, n, order, threads: 8 });
  for (let i = 0; i < 100 && got.length < n; i++) await new Promise((r) => setTimeout(r, 20));
  return got.length === n && got.every((v, i) => v === i);
}

async function checks() {
  const r = {};
  // This is the second load of the page; the first one left its id behind.
  const earlier = sessionStorage.getItem('smoke-earlier-page');
  const ch = new Channel();
  r.earlierGone = (await invoke('test_deliver', { page: earlier, channel: ch.id })).delivered === false;
  r.selfReached = (await invoke('test_deliver', { page: await invoke('test_page'), channel: ch.id })).delivered === true;
  r.echo = await invoke('test_echo', { t: 'zażółć', bytes: new Uint8Array([1, 255]), map: new Map([['k', 1]]) });
  const big = new Uint8Array(5 * 1024 * 1024 + 3).map((_, i) => (i * 7) & 255);
  const back = new Uint8Array(await invoke('test_bytes', big));
  r.bytesBack = back.length === big.length && back.every((v, i) => v === big[i]);
  const empty = await invoke('test_bytes', { n: 0 });
  r.emptyResult = empty instanceof ArrayBuffer && empty.byteLength === 0;
  r.blob = [...new Uint8Array(await invoke('test_bytes', new Blob([new Uint8Array([4, 5, 6])])))];
  r.header = decodeURIComponent(
    (await invoke('test_headers', big.subarray(0, 1), { headers: { 'x-vantel-path': encodeURIComponent('a b%/cą+d') } }))
      .headers['x-vantel-path'],
  );
  r.counted = (await invoke('test_bytes', big.subarray(10, 20), { headers: { 'x-vantel-test': 'count' } })).length;
  r.unknown = await settle(invoke('no_such_command', {}));
  const raw = await fetch('ipc://localhost/test_echo', { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } });
  r.withoutKey = [raw.status, (await raw.text()).length > 0];
  r.orderSend = await channelOrder('send', 300);
  r.orderReverse = await channelOrder('reverse', 100);
  r.orderThreads = await channelOrder('threads', 3000);
  const events = [];
  await window.__HOST__.event.listen('smoke-event', (e) => events.push(e.payload));
  await invoke('test_emit', { name: 'smoke-event', payload: { n: 1 } });
  for (let i = 0; i < 100 && !events.length; i++) await new Promise((res) => setTimeout(res, 20));
  r.events = events;
  const worker = new Worker('/__smoke/worker.js');
  r.worker = await new Promise((res) => {
    worker.onmessage = (e) => res(e.data);
    worker.onerror = (e) => res('error ' + e.message);
    worker.postMessage(21);
  });
  localStorage.setItem('smoke', 'yes');
  r.localStorage = localStorage.getItem('smoke');
  r.indexedDB = await new Promise((res) => {
    const open = indexedDB.open('smoke', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('s');
    open.onsuccess = () => res('ok');
    open.onerror = () => res('error ' + open.error);
  });
  r.newWindow = window.open('https://example.com/') === null;
  return r;
}

async function start() {
  // Reached by the plain click at the end: a page's confirm blocks until the
  // user answers and returns the answer.
  if (location.search === '?clicked') {
    await report('CONFIRM-SHOWN');
    setTimeout(() => {
      const answer = confirm('Czy na pewno?');
      report('CONFIRM ' + answer);
    }, 300);
    return;
  }
  if (!sessionStorage.getItem('smoke-earlier-page')) {
    sessionStorage.setItem('smoke-earlier-page', await invoke('test_page'));
    location.replace('/__smoke/host.html?second');
    return;
  }
  return checks().then(async (r) => {
    await report('HOST-CHECK ' + JSON.stringify(r));
    // Leaving the application must not happen: the page stays and reports.
    document.getElementById('out').click();
    setTimeout(() => report('STILL ' + location.pathname), 1500);
    let keys = 0;
    addEventListener('keydown', (e) => {
      if (e.ctrlKey && e.key !== 'Control') keys++;
    });
    setInterval(() => report('WIDTH ' + window.innerWidth + ' ' + keys + ' ' + location.search), 300);
  });
}

start().catch((e) => report('HOST-CHECK-FAILED ' + String((e && e.stack) || e)));
