// The console's help: the line forms the connection's kind takes, with examples.
import { useTranslation } from 'react-i18next';
import * as Popover from '@radix-ui/react-popover';
import { HelpCircle } from 'lucide-react';
import type { KvKind } from './records';
import { IconButton } from '../ui/IconButton';

export function Help({ kind }: { kind: KvKind }) {
  const { t } = useTranslation();
  const items: { title: string; forms: string[]; examples: string[] }[] = kind === 'Redis'
    ? [{ title: t('kv_helpRedis'), forms: ['<cmd> <arg> <arg>'], examples: ['get user:1', 'hgetall user:1:profile', 'lrange queue 0 -1'] }]
    : [
      { title: t('kv_helpSearch'), forms: ['search <prefix> <filter_regex?>'], examples: ['search docs \\.md$'] },
      { title: t('kv_helpGet'), forms: ['get <key>'], examples: ['get docs/file.md'] },
      { title: t('kv_helpSet'), forms: ['set <key> <value>', 'set <key> from <file_path>'], examples: ['set greeting "hello world"', 'set avatar.png from ~/Desktop/avatar.png'] },
      { title: t('kv_helpDelete'), forms: ['delete <key>'], examples: ['delete docs/old.md'] },
    ];
  items.push({ title: t('kv_helpClear'), forms: ['clear'], examples: [] });
  return (
    <Popover.Root>
      <Popover.Trigger asChild><IconButton label={t('kv_help')}><HelpCircle size={16} /></IconButton></Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu kv-help" side="top" align="end" sideOffset={6} data-testid="console-help">
          {items.map((item) => (
            <div key={item.title} className="kv-help-item">
              <strong>{item.title}</strong>
              {item.forms.map((f) => <code key={f}>{f}</code>)}
              {item.examples.length > 0 && <span className="kv-muted">{t('kv_examples')}: {item.examples.map((x) => <code key={x}>{x}</code>)}</span>}
            </div>
          ))}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
