import { useEffect } from 'react';
import { startPage } from '../runtime/page';
import { readPaneSizesAgain } from '../ui/splitter';
import { DatabasePage } from '../database/DatabasePage';
import { earlyConnectAnswered, startEarly } from '../database/earlyStart';
import { inStandby, startWhenTaken } from '../database/standby';
import { startReading, startWindow } from '../database/startWindow';
import { layTextsAhead } from '../database/TextsAhead';
import { readyCallHandler } from '../runtime/earlyCalls';
import { startDecoder } from '../runtime/results';
import { WindowStore } from '../window/store';

// How long a woken page waits for its connect's answer before its window starts, at most.
const firstFrameWaitMs = 120;

// The window connects while its page is drawn for the first time: its first calls went out from
// the top of its document already (startEarly sends nothing twice), and the page's own start
// takes their answers.
//
// A page loaded ahead in standby draws the window's frame while it waits, with no connection
// (what its parts call the program waits for the wake), so that once a window takes it only what
// depends on the connection is drawn: the title, the badge, the side pane's tree and saved
// queries. Those texts, which the frame in standby does not show, are laid out unseen meanwhile
// (TextsAhead.tsx), so that their fonts are ready once the window shows them; the way to the
// program's call handler is made ready, and the answers' reader is started. Woken, it sends its
// first calls at once (the connect and the tree's read together); the window's start, which
// changes what the frame shows, waits for the connect's answer (a moment on a near server, bounded
// for a far one), so that the window is drawn once for the attempt and its outcome rather than
// for each. The panes' sizes are then read again, as another window may have moved them meanwhile.
const store = new WindowStore();
const draw = (drawn?: () => void) => startPage(() => (
  <>
    <DatabasePage store={store} started />
    {drawn && <Drawn then={drawn} />}
  </>
));

if (inStandby()) {
  let takeTextsAway = () => {};
  startWhenTaken(() => {
    startEarly();
    startReading();
    takeTextsAway();
    void earlyConnectAnswered(firstFrameWaitMs).then((connectAnswered) => {
      startWindow(store, connectAnswered);
      readPaneSizesAgain();
    });
  }, () => new Promise<void>((drawn) => { void draw(drawn).catch(() => drawn()); }).then(() => {
    // Woken before its frame was drawn (its window opened as the page loaded), the page lays
    // nothing out ahead: those texts would stay in its window.
    if (!inStandby()) return;
    takeTextsAway = layTextsAhead();
    readyCallHandler();
    startDecoder();
  }));
} else {
  startEarly();
  startWindow(store);
  void draw();
}

// Tells when the page's first frame has been committed (the standby page is ready then).
function Drawn({ then }: { then: () => void }) {
  useEffect(then, [then]);
  return null;
}
