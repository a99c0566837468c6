import { startPage } from '../runtime/page';
import { DatabasePage } from '../database/DatabasePage';
import { earlyReadSent, startEarly } from '../database/earlyStart';
import { startWhenTaken, takenAt } from '../database/standby';
import { startWindow } from '../database/startWindow';
import { WindowStore } from '../window/store';

// How long the first frame of a page loaded ahead waits for its tree's read to go out, at most.
const firstFrameWaitMs = 120;

// The window connects while its page is drawn for the first time. A page loaded ahead in standby
// does so once its window takes it; its first calls go out then (a page loaded for its window
// sent them from the top of its document already, and startEarly sends nothing twice). Its
// connect has only just gone out: drawn at once, the frame would hold the page until it was
// drawn and the tree's read would wait for it; so the frame waits for that read to be on its way
// (a moment on a near server, bounded for a far one) and is drawn while it is answered.
startWhenTaken(() => {
  startEarly();
  const store = new WindowStore();
  startWindow(store);
  const draw = () => void startPage(() => <DatabasePage store={store} started />);
  if (takenAt() === undefined) draw();
  else void earlyReadSent(firstFrameWaitMs).then(draw);
});
