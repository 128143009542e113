// The page at the address Tamrik gives. Opened with the one-time secret in the address's fragment,
// it trades the secret for the session token and opens the interface; a browser that already has
// this run's token goes straight on; any other is told how to get in.
import { forgetToken, keepToken, storedToken, withToken } from './session.js';

const opening = document.getElementById('launch-opening');
const refused = document.getElementById('launch-refused');

function showRefused() {
  opening.hidden = true;
  refused.hidden = false;
}

async function traded(secret) {
  if (!secret) return false;
  const reply = await fetch('/api/session', { method: 'POST', body: secret, cache: 'no-store' });
  if (!reply.ok) return false;
  keepToken((await reply.json()).token);
  return true;
}

// A token kept from an earlier run of Tamrik on the same port is refused, and forgotten.
async function storedTokenWorks() {
  if (!storedToken()) return false;
  const reply = await fetch('/api/actions', withToken({ cache: 'no-store' }));
  if (reply.status === 403) forgetToken();
  return reply.ok;
}

async function enter() {
  const secret = location.hash.slice(1);
  // Out of the address bar and the history first, whatever the exchange brings.
  history.replaceState(null, '', location.pathname);
  refused.hidden = true;
  opening.hidden = false;
  try {
    if ((await traded(secret)) || (await storedTokenWorks())) {
      location.replace('/index.html');
      return;
    }
  } catch {
    // The server is gone: nothing to open.
  }
  showRefused();
}

enter();
