// Reads the per-start token from the page and runs the check-up once.
const token = document.querySelector('meta[name="tamrik-token"]').content;

async function runAction(action, input = {}) {
  const response = await fetch('/api/run', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Tamrik-Token': token },
    body: JSON.stringify({ action, input }),
  });
  return response.json();
}

runAction('system.inspect').then((result) => {
  const status = document.getElementById('status');
  status.textContent = result.ok
    ? `${result.data.os} ${result.data.arch} · ${result.data.cpu_threads} 线程 · ${result.data.volumes.length} 个磁盘`
    : result.error;
});
