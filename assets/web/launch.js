// The page a browser without the session gets. Opened through the address Tamrik gave, it trades
// the one-time secret in the address's fragment for the session cookie and loads the interface;
// otherwise it says how to get in.
'use strict';

const opening = document.getElementById('launch-opening');
const refused = document.getElementById('launch-refused');

function showRefused() {
  opening.hidden = true;
  refused.hidden = false;
}

async function enter() {
  const secret = location.hash.slice(1);
  // Out of the address bar and the history first, whatever the exchange brings.
  history.replaceState(null, '', location.pathname);
  if (!secret) {
    showRefused();
    return;
  }
  refused.hidden = true;
  opening.hidden = false;
  try {
    const reply = await fetch('/api/session', { method: 'POST', body: secret, cache: 'no-store' });
    if (reply.ok) location.replace('/');
    else showRefused();
  } catch {
    showRefused();
  }
}

enter();
