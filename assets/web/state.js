// Page-wide state, lost on reload. Modules read it through `state` and change it only through the
// set functions below, which tell the modules that subscribed to the field.
const fields = {
  session: null, // the current conversation as last returned by the server
  system: null, // the last system.inspect data
  wallet: null, // the last wallet view, once the wallet was opened
  modelSettings: null, // the last model settings view
  busy: false, // a chat turn or a confirmation is running
  expert: false, // the trace panel is shown
  actions: new Map(), // action id -> {name, description, writes} from /api/actions
};
const listeners = new Map(Object.keys(fields).map((field) => [field, new Set()]));

// Read-only: assigning to a field throws.
export const state = Object.freeze(Object.defineProperties({}, Object.fromEntries(Object.keys(fields)
  .map((field) => [field, { get: () => fields[field], enumerable: true }]))));

function update(field, value) {
  fields[field] = value;
  for (const listener of listeners.get(field)) listener(value);
}

// Calls `listener` with the field's new value after each change of it.
export function subscribe(field, listener) {
  listeners.get(field).add(listener);
}

export const setSession = (session) => update('session', session);
export const setSystem = (system) => update('system', system);
export const setWallet = (wallet) => update('wallet', wallet);
export const setModelSettings = (settings) => update('modelSettings', settings);
export const setBusy = (busy) => update('busy', busy);
export const setExpert = (expert) => update('expert', expert);
export const setActions = (list) => update('actions', new Map((list ?? []).map((action) => [action.id, action])));
