// Translation layer: the page is written in Chinese and every label is bound to its Chinese source,
// so a language switch can set each one again from the English dictionary.
export const I18n = (() => {
  const hanText = /[\u3400-\u9fff]/;
  const skipped = new Set(['SCRIPT', 'STYLE', 'PRE', 'CODE', 'TEXTAREA']);
  const boundAttributes = ['placeholder', 'aria-label', 'title'];
  let dictionary = {};
  let loaded = false;
  let language = 'zh-CN';
  let revision = 'initial';
  let titleSource = '';
  // node -> Map(attribute name or '' for the text -> {source, values, before, after}); the nodes
  // are held weakly, so a re-rendered conversation's old cards can be collected.
  const bindings = new WeakMap();
  const bound = new Set();
  let pruneAt = 2000;

  // A text packed with its values, so that it is translated where it is shown.
  function msg(source, values) {
    return { i18nSource: source, values: values || {} };
  }

  function lookup(source) {
    if (language !== 'en') return source;
    return Object.hasOwn(dictionary, source) ? dictionary[source] : source;
  }

  function valueText(value) {
    if (value && typeof value === 'object' && 'i18nSource' in value) return text(value);
    return String(value);
  }

  // A text the server wrote: stored in Chinese, with the id and values of its English form. Texts
  // without an id (written before ids existed) are translated whole where the dictionary knows them.
  function serverMsg(chinese, id, args) {
    if (chinese && typeof chinese === 'object') return chinese;  // already packed
    return { i18nSource: String(chinese ?? ''), values: {}, id: id || '', args: args || {} };
  }

  // A list of server texts, `data[key]`, each with its id and values from `<key>_ids` and `<key>_args`.
  function serverList(data, key) {
    const ids = data?.[`${key}_ids`] ?? [];
    const args = data?.[`${key}_args`] ?? [];
    return (data?.[key] ?? []).map((text, i) => serverMsg(text, ids[i], args[i]));
  }

  // A value of a server text: one that quotes another message comes with `<name>_id` and that
  // message's own values as `<name>.<value>`.
  function serverValue(args, name) {
    const id = args[`${name}_id`];
    if (id && Object.hasOwn(dictionary, id)) {
      const inner = {};
      for (const [key, value] of Object.entries(args)) if (key.startsWith(`${name}.`)) inner[key.slice(name.length + 1)] = value;
      return fillServer(dictionary[id], inner);
    }
    return lookup(String(args[name]));
  }

  function fillServer(pattern, args) {
    return pattern.replace(/\{(\w+)\}/g, (whole, name) => (Object.hasOwn(args, name) ? serverValue(args, name) : whole));
  }

  function text(source, values) {
    if (source && typeof source === 'object' && 'i18nSource' in source) {
      if (source.id && language === 'en' && Object.hasOwn(dictionary, source.id)) return fillServer(dictionary[source.id], source.args);
      return text(source.i18nSource, source.values);
    }
    const pattern = String(source ?? '').trim();
    return lookup(pattern).replace(/\{(\w+)\}/g, (whole, name) =>
      values && Object.hasOwn(values, name) && values[name] !== undefined && values[name] !== null
        ? valueText(values[name]) : whole);
  }

  function write(node, attribute, binding) {
    const value = binding.before + text(binding.source, binding.values) + binding.after;
    if (attribute) node.setAttribute(attribute, value);
    else if (node.nodeType === Node.TEXT_NODE) node.nodeValue = value;
    else node.textContent = value;
  }

  function bind(node, source, values, attribute = '') {
    // A server text keeps its id; any other packed text is bound to its source and values.
    const server = source && typeof source === 'object' && source.id ? source : null;
    if (!server && source && typeof source === 'object' && 'i18nSource' in source) {
      values = source.values;
      source = source.i18nSource;
    }
    const raw = server ? '' : String(source ?? '');
    const binding = {
      source: server ?? raw.trim(), values: values || {},
      before: node.nodeType === Node.TEXT_NODE ? raw.match(/^\s*/)[0] : '',
      after: node.nodeType === Node.TEXT_NODE ? raw.match(/\s*$/)[0] : '',
    };
    if (!bindings.has(node)) {
      bindings.set(node, new Map());
      bound.add(new WeakRef(node));
      if (bound.size > pruneAt) {
        for (const ref of bound) if (!ref.deref()) bound.delete(ref);
        pruneAt = Math.max(2000, bound.size * 2);
      }
    }
    bindings.get(node).set(attribute, binding);
    write(node, attribute, binding);
    return node;
  }

  function bindDocument(root) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT, {
      acceptNode(node) {
        if (node.nodeType === Node.ELEMENT_NODE) {
          return skipped.has(node.tagName) || node.hasAttribute('data-no-i18n')
            ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP;
        }
        return hanText.test(node.nodeValue) ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP;
      },
    });
    const texts = [];
    while (walker.nextNode()) texts.push(walker.currentNode);
    for (const node of texts) bind(node, node.nodeValue);
    for (const element of root.querySelectorAll('[placeholder], [aria-label], [title]')) {
      if (element.closest('[data-no-i18n]')) continue;
      for (const name of boundAttributes) {
        const value = element.getAttribute(name);
        if (value && hanText.test(value)) bind(element, value, {}, name);
      }
    }
  }

  function apply(choice) {
    language = choice === 'en' ? 'en' : 'zh-CN';
    document.documentElement.lang = language;
    for (const ref of bound) {
      const node = ref.deref();
      if (!node) bound.delete(ref);
      else if (node.isConnected) for (const [attribute, binding] of bindings.get(node)) write(node, attribute, binding);
    }
    if (titleSource) document.title = text(titleSource);
    const select = document.getElementById('language-select');
    if (select) select.value = language;
    window.dispatchEvent(new Event('languagechange'));
  }

  // The English texts, fetched once and only for an English page: the Chinese page is its own source.
  let dictionaryLoad = null;
  function loadDictionary() {
    dictionaryLoad ??= (async () => {
      try {
        const reply = await fetch('/locales.json');
        if (!reply.ok) throw new Error(String(reply.status));
        const parsed = await reply.json();
        if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
          dictionary = parsed;
          loaded = true;
        }
      } catch (error) {
        console.warn('locales.json', error);
        dictionaryLoad = null;  // a later switch to English tries again
      }
      return loaded;
    })();
    return dictionaryLoad;
  }

  async function init(runAction) {
    bindDocument(document.body);
    titleSource = document.title;
    let choice = /^zh(?![a-z])/i.test(navigator.language || '') ? 'zh-CN' : 'en';
    // Most likely needed: fetched while the drive's setting is read.
    if (choice === 'en') loadDictionary();
    try {
      const stored = await runAction('settings.ui.get', {});
      revision = stored.revision;
      if (stored.language && stored.language !== 'auto') choice = stored.language;
    } catch (error) {
      console.warn('settings.ui.get', error);
    }
    // Without the dictionary there is no English to show.
    if (choice === 'en' && !(await loadDictionary())) choice = 'zh-CN';
    apply(choice);
  }

  // Stores the choice on the drive; the page changes only once the drive has it.
  async function save(choice, runAction) {
    if (choice === 'en' && !(await loadDictionary())) throw new Error('英文界面文字无法载入，语言未更改');
    const saved = await runAction('settings.ui.save', { expected_revision: revision, language: choice });
    revision = saved.revision;
    apply(saved.language);
  }

  return {
    text, bind, init, save, msg, serverMsg, serverList,
    language: () => language,
  };
})();

export const t = I18n.text;
export const msg = I18n.msg;
export const serverMsg = I18n.serverMsg;
export const serverList = I18n.serverList;
export const ui = (node, source, values) => I18n.bind(node, source, values);
export const attr = (node, name, source, values) => I18n.bind(node, source, values, name);
