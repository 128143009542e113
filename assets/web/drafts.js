// What the user typed and has not sent yet, kept with its own conversation across reloads.
import { $ } from './dom.js';

const key = (id) => `tamrik.draft.${id}`;
let owner = null; // the conversation the input box's text belongs to

// Puts the conversation's own draft into the input box when another conversation is shown.
export function showDraftOf(id) {
  if (id === owner) return;
  owner = id ?? null;
  $('question').value = (owner && localStorage.getItem(key(owner))) || '';
}

// Stores the input box's text as the shown conversation's draft; an empty box has none.
export function keepDraft() {
  if (!owner) return;
  const text = $('question').value;
  if (text.trim()) localStorage.setItem(key(owner), text);
  else localStorage.removeItem(key(owner));
}

export function forgetDraft(id) {
  localStorage.removeItem(key(id));
}

export function wireDrafts() {
  $('question').addEventListener('input', keepDraft);
}
