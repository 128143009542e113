// Copy buttons: a message's text or a code block's, to the clipboard, with a short "Copied" on the button.
import { el, toast } from './dom.js';
import { attr, ui } from './i18n.js';

const shownFor = 1500;

// A text button that copies what `text()` gives at the time of the click.
export function copyButton(text, label = '复制这条消息') {
  const node = el('button', '复制', 'text-button copy-button');
  node.type = 'button';
  attr(node, 'aria-label', label);
  node.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(text());
    } catch {
      toast('复制失败，请手动选择文字复制', undefined, { error: true });
      return;
    }
    // The name a screen reader hears holds the words shown, in both states.
    ui(node, '已复制');
    attr(node, 'aria-label', '已复制');
    toast('已复制');
    clearTimeout(node.copiedTimer);
    node.copiedTimer = setTimeout(() => {
      ui(node, '复制');
      attr(node, 'aria-label', label);
    }, shownFor);
  });
  return node;
}

// Gives every code block under `root` its own copy button.
export function codeCopyButtons(root) {
  for (const pre of root.querySelectorAll('pre')) {
    const code = pre.querySelector('code') ?? pre;
    const box = el('div', null, 'code-block');
    pre.replaceWith(box);
    box.append(pre, copyButton(() => code.textContent, '复制代码'));
  }
  return root;
}
