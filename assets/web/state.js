// Page-wide state, lost on reload: every module reads and writes it here.
export const state = {
  session: null, // the current conversation as last returned by the server
  system: null, // the last system.inspect data
  wallet: null, // the last wallet view, once the wallet was opened
  modelSettings: null, // the last model settings view
  busy: false, // a chat turn or a confirmation is running
  expert: false, // the trace panel is shown
  actions: new Map(), // action id -> {name, description, writes} from /api/actions
};
