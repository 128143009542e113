// The device wallet dialog and the wallet note in the sidebar.
import { run } from './api.js';
import { $, PageError, button, el, errorSource, toast } from './dom.js';
import { dialog } from './dialog.js';
import { I18n, attr, msg, serverMsg, ui } from './i18n.js';
import { models } from './engine.js';
import { setWallet, state, subscribe } from './state.js';

export function walletMini() {
  if (!state.wallet) return;
  const note = $('wallet-mini-note');
  if (state.wallet.ready && typeof state.wallet.available_tokens === 'number') {
    ui(note, '余额 {count} token', { count: state.wallet.available_tokens.toLocaleString(I18n.language()) });
  } else if (state.wallet.ready) {
    ui(note, '钱包已保存 · 余额待查询');
  } else {
    ui(note, '联网获取 · 或填入已有钱包');
  }
}

// The sidebar follows every change of the wallet, whichever module made it.
subscribe('wallet', walletMini);

async function afterWalletChange(view) {
  setWallet(view);
  await walletView();
  await models();
}

export async function walletView() {
  if (!state.wallet) {
    try {
      setWallet(await run('wallet.ensure', {}));
    } catch (error) {
      setWallet({ ready: false, note: errorSource(error), pending: false });
    }
  }
  const content = dialog('设备钱包', '免注册，凭证就是钱包。请备份凭证，随盘丢失也会失去访问入口。');
  const facts = el('div', null, 'wallet-facts');
  facts.append(el('p', state.wallet.masked_key || msg('尚未获取钱包'), 'wallet-key', Boolean(state.wallet.masked_key)));
  facts.append(el('p', typeof state.wallet.available_tokens === 'number'
    ? `${state.wallet.available_tokens.toLocaleString(I18n.language())} token` : msg('余额未获得'), 'wallet-balance stat'));
  if (state.wallet.note) facts.append(el('p', serverMsg(state.wallet.note, state.wallet.note_id, state.wallet.note_args), 'note'));
  content.append(facts);

  const row = el('div', null, 'button-row');
  row.append(button('充值 ↗', 'wallet.recharge', async () => {
    await run('wallet.recharge', {});
    toast('已在系统浏览器打开充值页，请自行选择与付款');
  }));
  row.append(button('刷新余额', state.wallet.ready ? 'wallet.refresh' : 'wallet.ensure', async () => {
    await afterWalletChange(await run(state.wallet.ready ? 'wallet.refresh' : 'wallet.ensure', {}));
  }, 'secondary'));
  if (state.wallet.ready) {
    row.append(button('备份凭证', 'wallet.copy', async () => {
      const copied = await run('wallet.copy', { confirmed: true });
      try {
        await navigator.clipboard.writeText(copied.api_key);
        toast('凭证已复制，请保存到你自己的安全位置');
      } catch {
        const label = el('label', '待备份的钱包凭证', 'field');
        const field = el('input');
        field.type = 'text';
        field.readOnly = true;
        field.value = copied.api_key;
        label.append(field);
        content.append(label);
        field.select();
        toast('请手动复制；关闭窗口后不再展示');
      }
    }, 'secondary'));
  }
  content.append(row);

  const adopt = el('details', null, 'wallet-section');
  adopt.append(el('summary', '填入已有钱包'));
  const keyLabel = el('label', '已有钱包凭证', 'field');
  const keyField = el('input');
  keyField.type = 'password';
  keyField.autocomplete = 'off';
  attr(keyField, 'placeholder', '粘贴已有钱包凭证（以 sk- 开头）');
  keyLabel.append(keyField);
  adopt.append(keyLabel, button('验证并使用', 'wallet.adopt', async () => {
    const input = { api_key: keyField.value };
    keyField.value = '';
    if (!state.wallet.ready) {
      await afterWalletChange(await run('wallet.adopt', input));
      return;
    }
    const confirmBox = confirmReplacing('替换当前钱包？', '新凭证验证通过后才会替换。');
    confirmBox.append(confirmRow('确认替换', 'wallet.adopt', async () => {
      await afterWalletChange(await run('wallet.adopt', input));
    }));
  }));
  content.append(adopt);

  if (state.wallet.ready) {
    const manage = el('details', null, 'wallet-section');
    manage.append(el('summary', '钱包管理'));
    manage.append(button('换一把凭证', null, () => {
      const confirmBox = confirmReplacing('确认换一把凭证', '余额保留在同一钱包，完成后旧凭证会失效。请重新备份新凭证。');
      confirmBox.append(confirmRow('确认换一把', 'wallet.rotate', async () => {
        setWallet(await run('wallet.rotate', { confirmed: true }));
        await walletView();
      }));
    }, 'text-button'));
    manage.append(button('从本盘移除钱包', null, () => {
      const confirmBox = confirmReplacing('移除本盘钱包', '旧钱包和余额保留在服务端。创建的新钱包不会带入旧余额。');
      const check = el('label', null, 'check');
      const box = el('input');
      box.type = 'checkbox';
      check.append(box, el('span', '我已备份旧钱包凭证'));
      confirmBox.append(check, confirmRow('确认移除', 'wallet.reset', async () => {
        if (!box.checked) throw new PageError('请先备份并勾选确认');
        setWallet(await run('wallet.reset', { confirmed: true, backed_up: true }));
        await walletView();
      }));
    }, 'text-button'));
    content.append(manage);
  }
  if (state.wallet.earlier_wallets?.length) content.append(earlierWallets(state.wallet.earlier_wallets));
}

// A confirmation that says which wallet is replaced, with its balance where known, and where its
// key stays: nothing changes before the user confirms.
function confirmReplacing(title, note) {
  const content = dialog(title, note);
  const current = el('div', null, 'wallet-facts');
  current.append(el('p', msg('当前钱包 {key}', { key: state.wallet.masked_key }), 'wallet-key'));
  current.append(el('p', typeof state.wallet.available_tokens === 'number'
    ? msg('余额 {count} token', { count: state.wallet.available_tokens.toLocaleString(I18n.language()) })
    : msg('余额未获得'), 'wallet-balance stat'));
  current.append(el('p', '旧凭证会保留在本盘 data/backups 中，可在“以前的钱包”里重新使用。', 'note'));
  content.append(current);
  return content;
}

// The confirming button beside a way back to the wallet dialog.
function confirmRow(label, actionId, handler) {
  const row = el('div', null, 'button-row');
  row.append(button(label, actionId, handler), button('取消', null, () => walletView(), 'secondary'));
  return row;
}

// The wallets this drive held before, kept in its backups, each of which can be taken back.
function earlierWallets(wallets) {
  const section = el('details', null, 'wallet-section');
  section.append(el('summary', msg('以前的钱包（{count}）', { count: wallets.length })));
  section.append(el('p', '本盘备份中保存的旧凭证；重新使用前会先向服务验证。', 'note'));
  const list = el('ul', null, 'earlier-wallets');
  for (const wallet of wallets) {
    const item = el('li');
    const facts = el('div');
    facts.append(el('span', wallet.masked_key, 'wallet-key', true), el('span', msg('替换于 {time}', { time: wallet.replaced_at }), 'note'));
    item.append(facts, button('重新使用', null, () => {
      const content = state.wallet.ready
        ? confirmReplacing('重新使用以前的钱包？', msg('将改用 {key}，验证通过后才会替换。', { key: wallet.masked_key }))
        : dialog('重新使用以前的钱包？', msg('将改用 {key}，验证通过后才会保存。', { key: wallet.masked_key }));
      content.append(confirmRow('确认重新使用', 'wallet.adopt', async () => {
        await afterWalletChange(await run('wallet.adopt', { backup: wallet.backup }));
      }));
    }, 'secondary'));
    list.append(item);
  }
  section.append(list);
  return section;
}
