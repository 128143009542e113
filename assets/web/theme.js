// Light or dark. The page follows the system's choice (prefers-color-scheme) until the user flips
// the switch; that choice is kept in this browser, and flipping back to the system's own choice
// follows the system again. The style sheet's colours follow the root's color-scheme.
import { $ } from './dom.js';

const key = 'tamrik.theme';
const systemDark = window.matchMedia('(prefers-color-scheme: dark)');

function stored() {
  try {
    const value = localStorage.getItem(key);
    return value === 'light' || value === 'dark' ? value : null;
  } catch {
    return null;  // storage turned off: the system decides
  }
}

function keep(choice) {
  try {
    if (choice) localStorage.setItem(key, choice);
    else localStorage.removeItem(key);
  } catch {
    // Storage turned off: the choice lasts for this page only.
  }
}

export function currentTheme() {
  return document.documentElement.dataset.theme ?? (systemDark.matches ? 'dark' : 'light');
}

function apply(choice) {
  if (choice) document.documentElement.dataset.theme = choice;
  else delete document.documentElement.dataset.theme;
  const toggle = $('theme-toggle');
  // A toggle named "dark interface": pressed while the page is dark.
  if (toggle) toggle.setAttribute('aria-pressed', String(currentTheme() === 'dark'));
}

// Applied as soon as the page's scripts load, before the first conversation is drawn.
apply(stored());

export function wireTheme() {
  apply(stored());
  $('theme-toggle').addEventListener('click', () => {
    const next = currentTheme() === 'dark' ? 'light' : 'dark';
    const system = systemDark.matches ? 'dark' : 'light';
    keep(next === system ? null : next);
    apply(next === system ? null : next);
  });
  systemDark.addEventListener('change', () => apply(stored()));
}
