// The session token of this run of Tamrik, sent in a header with every API call. The browser keeps
// local storage apart by origin, port included, so no page of another port can read or set it, and
// a reload or a second tab of this browser finds it. A cookie would go to every port.
const key = 'tamrik.session';

export function storedToken() {
  try {
    return localStorage.getItem(key) ?? '';
  } catch {
    return '';  // storage turned off: only the launch address gets in
  }
}

export function keepToken(token) {
  try {
    localStorage.setItem(key, token);
  } catch {
    // Storage turned off: the interface finds no session and says how to get in.
  }
}

export function forgetToken() {
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing was kept.
  }
}

// Request options with the session header added.
export function withToken(options = {}) {
  return { ...options, headers: { ...options.headers, 'X-Tamrik-Token': storedToken() } };
}
