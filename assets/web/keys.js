// The page's shortcuts and how their keys read on this computer. New chat is Alt+N (⌥N on a
// Mac): every major browser keeps Ctrl+N and Ctrl+Shift+N (and ⌘N, ⌘⇧N) for its own windows, and
// Ctrl+Alt is AltGr on many keyboards, which types letters.
import { isMac } from './dom.js';

const shortcuts = {
  palette: { label: isMac ? '⌘ K' : 'Ctrl K', aria: isMac ? 'Meta+K' : 'Control+K' },
  newChat: { label: isMac ? '⌥ N' : 'Alt N', aria: 'Alt+N' },
};

export function isPaletteKey(event) {
  return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'k';
}

// On a Mac, Option with a letter types a character (⌥N starts a tilde), so the key is read by its place.
export function isNewChatKey(event) {
  if (!event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
  return isMac ? event.code === 'KeyN' : event.key.toLowerCase() === 'n';
}

// Writes each shortcut's keys, as this computer names them, into the elements that show or announce it.
export function labelShortcuts() {
  for (const node of document.querySelectorAll('[data-shortcut]')) {
    const shortcut = shortcuts[node.dataset.shortcut];
    if (node.matches('kbd, .key-label')) node.textContent = shortcut.label;
    else node.setAttribute('aria-keyshortcuts', shortcut.aria);
  }
}
