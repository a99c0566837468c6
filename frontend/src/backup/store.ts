// The backup window's state as plain data: the description being edited, the output path, the
// command line it previews, and the run with its log; changed only through the store's methods.
import { errorText, listen } from '../runtime/ipc';
import { getStorage, setStorage, storageKeys } from '../runtime/storage';
import { Store } from '../ui/store';
import * as commands from './commands';
import * as M from './model';

type Translate = Parameters<typeof M.applyEvent>[3];

export interface Connection { cid: string; name: string; config: { type: string; options: Record<string, any> } }

export interface BackupState {
  config: M.BackupConfig | null; // null while it loads, and for a kind no dump tool serves
  ready: boolean; // the stored tool path and output path are read
  outputPath: string;
  preview: string | null; // the last answer stays until the next one arrives
  run: M.RunState;
  starting: boolean;
  taskId: number | null;
}

const toolSaveDelay = 2000; // ms after the last keystroke before the tool path is stored

const line = (message: string, k: M.LogKind): M.LogLine => ({ time: M.clockText(new Date()), message, kind: k });

export class BackupStore extends Store<BackupState> {
  private unlisten: (() => void) | null = null;
  private toolTimer: ReturnType<typeof setTimeout> | null = null;
  private previews = 0; // the latest preview asked for

  constructor(private readonly connection: Connection,
    private readonly databaseSize: (config: M.BackupConfig) => Promise<number | null>) {
    super({ config: null, ready: false, outputPath: '', preview: null, run: { running: false, bytes: null, log: [] }, starting: false, taskId: null });
  }

  async load(): Promise<void> {
    const { cid } = this.connection;
    const [tool, path] = await Promise.all([
      getStorage(cid, storageKeys.backupCommand.key, storageKeys.backupCommand.form),
      getStorage(cid, storageKeys.backupPath.key, storageKeys.backupPath.form),
    ]);
    this.setConfig(M.initialConfig(this.connection.config, tool ?? ''));
    this.patch({ outputPath: path ?? '', ready: true });
  }

  dispose(): void {
    this.unlisten?.();
  }

  // The preview follows every change of the description.
  private setConfig(config: M.BackupConfig | null): void {
    this.patch({ config });
    if (!config) return;
    const mine = ++this.previews;
    commands.commandPreview(config)
      .then((text) => { if (mine === this.previews) this.patch({ preview: text }); })
      .catch((e) => { if (mine === this.previews) this.patch({ preview: errorText(e) }); });
  }

  setOption(key: string, value: unknown): void {
    const config = this.state.config;
    if (config) this.setConfig({ ...config, options: { ...config.options, [key]: value } });
  }

  changeTool(value: string): void {
    const config = this.state.config;
    if (!config) return;
    this.setOption(M.toolKeys[config.type], value);
    if (this.toolTimer) clearTimeout(this.toolTimer);
    // Stored only as the next backup's starting value; this one uses the typed value, so a
    // failed store loses no more than that remembering (the same for the path below).
    this.toolTimer = setTimeout(() => {
      void setStorage(this.connection.cid, storageKeys.backupCommand.key, value, '').catch(() => undefined);
    }, toolSaveDelay);
  }

  changePath(value: string): void {
    this.patch({ outputPath: value });
    void setStorage(this.connection.cid, storageKeys.backupPath.key, value, '').catch(() => undefined);
  }

  async chooseFolder(): Promise<void> {
    try {
      const folder = await commands.chooseFolder();
      const config = this.state.config;
      if (folder && config) this.changePath(M.folderPath(folder, config.type));
    } catch { /* no folder dialog here: the path stays typed */ }
  }

  private setRun(f: (s: M.RunState) => M.RunState): void {
    this.patch({ run: f(this.state.run) });
  }

  // `confirmReplace` asks whether an existing file at the path is to be replaced.
  async start(t: Translate, confirmReplace: (path: string) => Promise<boolean>): Promise<void> {
    const config = this.state.config;
    if (!config) return;
    this.unlisten?.();
    this.unlisten = null;
    this.patch({ starting: true });
    const path = M.resolvePath(this.state.outputPath, config.type, this.connection.name, new Date());
    let state: M.RunState = { running: false, bytes: null, log: [line(t('backup_running', { command: this.state.preview ?? '' }), 'info')] };
    this.patch({ run: state });
    try {
      let id: number;
      try {
        id = await commands.startBackup(config, path);
      } catch (e) {
        // An existing file is replaced only when the user says so, as the save dialogs ask.
        if (errorText(e) !== M.outputExists) throw e;
        if (!await confirmReplace(path)) {
          this.patch({ run: { ...state, log: [...state.log, line(t('backup_notReplaced', { path }), 'info')] } });
          return;
        }
        id = await commands.startBackup(config, path, true);
      }
      state = { ...state, running: true };
      this.patch({ taskId: id, run: state });
      this.unlisten = listen(`backup-task-${id}`, (payload) => {
        this.setRun((s) => M.applyEvent(s, payload as M.BackupEvent, path, t, new Date()));
      });
      void this.databaseSize(config).then((total) => this.setRun((s) => (s.running ? { ...s, total } : s)));
    } catch (e) {
      this.patch({ run: { ...state, log: [...state.log, line(errorText(e), 'error')] } });
    } finally {
      this.patch({ starting: false });
    }
  }

  cancel(): void {
    const id = this.state.taskId;
    if (id === null) return;
    this.setRun((s) => ({ ...s, cancelled: true }));
    // A cancel that fails leaves the backup running: the log says so rather than "cancelled".
    void commands.cancelBackup(id).catch((e) => {
      this.setRun((s) => ({ ...s, cancelled: false, log: [...s.log, line(errorText(e), 'error')] }));
    });
  }
}
