import { useEffect, useState } from 'react';
import * as commands from './commands';

// Statements as the native formatter writes them (the plain text while it answers, or if it fails).
export function FormattedSql({ sqls }: { sqls: readonly string[] }) {
  const [text, setText] = useState(sqls.join('\n'));
  const joined = sqls.join('\n');
  useEffect(() => {
    let live = true;
    setText(joined);
    Promise.all(sqls.map((s) => commands.formatSql(s))).then((f) => { if (live) setText(f.join('\n')); }, () => { /* the statements stay as written: they still read and run */ });
    return () => { live = false; };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [joined]);
  return <pre className="tv-sql">{text}</pre>;
}
