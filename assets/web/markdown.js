// A safe Markdown subset for model answers and skills: paragraphs, headings, lists, emphasis,
// inline and block code, links. Built from elements and text nodes only, never from markup.

const inlinePattern = /(`[^`\n]+`)|(\*\*[^*\n]+\*\*)|(\*[^*\n]+\*|_[^_\n]+_)|(\[[^\]\n]+\]\((https?:\/\/[^\s)]+)\))/;

function inline(parent, text) {
  let rest = text;
  while (rest) {
    const found = inlinePattern.exec(rest);
    if (!found) {
      parent.append(rest);
      break;
    }
    if (found.index) parent.append(rest.slice(0, found.index));
    const token = found[0];
    if (found[1]) {
      const code = document.createElement('code');
      code.textContent = token.slice(1, -1);
      parent.append(code);
    } else if (found[2]) {
      const strong = document.createElement('strong');
      inline(strong, token.slice(2, -2));
      parent.append(strong);
    } else if (found[3]) {
      const em = document.createElement('em');
      inline(em, token.slice(1, -1));
      parent.append(em);
    } else {
      const link = document.createElement('a');
      link.href = found[5];
      link.target = '_blank';
      link.rel = 'noopener noreferrer';
      link.textContent = token.slice(1, token.indexOf(']('));
      parent.append(link);
    }
    rest = rest.slice(found.index + token.length);
  }
}

// A skill file: front matter between two "---" lines (its `description` is the summary), then a
// level-one heading (the title) and the text for the models.
export function skillParts(text) {
  const front = /^---\r?\n([\s\S]*?)\r?\n---\r?\n?/.exec(text);
  const description = front ? /^description:\s*(.*)$/m.exec(front[1])?.[1].trim() ?? '' : '';
  const rest = front ? text.slice(front[0].length) : text;
  const heading = /^\s*#\s+(.+)\r?\n?/.exec(rest);
  return { title: heading?.[1].trim() ?? '', description, body: heading ? rest.slice(heading[0].length) : rest };
}

export function markdown(text, style = 'message-text markdown') {
  const root = document.createElement('div');
  root.className = style;
  const lines = String(text ?? '').replace(/\r\n?/g, '\n').split('\n');
  let paragraph = null;
  let list = null;
  const close = () => { paragraph = null; list = null; };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (/^\s*```/.test(line)) {
      close();
      const body = [];
      for (i++; i < lines.length && !/^\s*```/.test(lines[i]); i++) body.push(lines[i]);
      const pre = document.createElement('pre');
      const code = document.createElement('code');
      code.textContent = body.join('\n');
      pre.append(code);
      root.append(pre);
      continue;
    }
    if (!line.trim()) {
      close();
      continue;
    }
    const heading = /^(#{1,6})\s+(.*)$/.exec(line);
    if (heading) {
      close();
      // Shown as strong paragraphs: headings inside a message would break the page's outline.
      const p = document.createElement('p');
      const strong = document.createElement('strong');
      inline(strong, heading[2]);
      p.append(strong);
      root.append(p);
      continue;
    }
    const item = /^\s*(?:([-*+])|(\d+)[.)])\s+(.*)$/.exec(line);
    if (item) {
      const tag = item[1] ? 'ul' : 'ol';
      if (!list || list.tagName.toLowerCase() !== tag) {
        paragraph = null;
        list = document.createElement(tag);
        root.append(list);
      }
      const li = document.createElement('li');
      inline(li, item[3]);
      list.append(li);
      continue;
    }
    list = null;
    if (paragraph) paragraph.append(document.createElement('br'));
    else {
      paragraph = document.createElement('p');
      root.append(paragraph);
    }
    inline(paragraph, line);
  }
  return root;
}
