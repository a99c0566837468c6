// The object managers' searches, the trigger list's columns and the extension cards' changes.
import { describe, expect, it } from 'vitest';
import { filterExtensions, filterFunctions, filterTriggers, installed, removed, triggerColumns } from '../../src/managers/model';
import { pickSchema } from '../../src/managers/schemas';

const functions = [
  { name: 'add_tax', args: 'amount numeric', returnType: 'numeric', sql: 'BEGIN RETURN amount * 1.2; END' },
  { name: 'touch', args: '', returnType: 'trigger', sql: 'BEGIN NEW.updated := now(); RETURN NEW; END' },
];

describe('manager searches', () => {
  it.each([
    ['TAX', ['add_tax']], ['amount', ['add_tax']], ['trigger', ['touch']], ['now()', ['touch']], ['', ['add_tax', 'touch']], ['none', []],
  ])('functions matching %s', (search, names) => {
    expect(filterFunctions(functions, search).map((f) => f.name)).toEqual(names);
  });

  it('matches triggers on name, table, function and body', () => {
    const triggers = [
      { name: 'orders_touch', tableName: 'orders', functionName: 'touch', sql: 'CREATE TRIGGER orders_touch ...' },
      { name: 'audit', tableName: 'customers', sql: 'CREATE TRIGGER audit AFTER DELETE ON customers BEGIN INSERT INTO log VALUES (1); END' },
    ];
    expect(filterTriggers(triggers, 'touch').map((t) => t.name)).toEqual(['orders_touch']);
    expect(filterTriggers(triggers, 'customers').map((t) => t.name)).toEqual(['audit']);
    expect(filterTriggers(triggers, 'insert into log').map((t) => t.name)).toEqual(['audit']);
  });

  it('matches extensions on name and comment', () => {
    const list = [{ name: 'pgcrypto', defaultVersion: '1.3', installedVersion: null, comment: 'cryptographic functions', schema: null }];
    expect(filterExtensions(list, 'crypto')).toHaveLength(1);
    expect(filterExtensions(list, 'functions')).toHaveLength(1);
    expect(filterExtensions(list, '1.3')).toHaveLength(0);
  });
});

describe('trigger columns', () => {
  it('shows the optional columns the first trigger has', () => {
    expect(triggerColumns([{ name: 'a', tableName: 't', sql: '' }])).toEqual({ functionName: false, timing: false, action: false, enabledMode: false });
    expect(triggerColumns([{ name: 'a', tableName: 't', functionName: 'f', timing: 'AFTER', action: ' INSERT', sql: '', enabledMode: 'Origin / Local' }]))
      .toEqual({ functionName: true, timing: true, action: true, enabledMode: true });
    expect(triggerColumns([])).toEqual({ functionName: false, timing: false, action: false, enabledMode: false });
  });
});

describe('extension cards', () => {
  const list = [
    { name: 'citext', defaultVersion: '1.6', installedVersion: null, comment: '', schema: null },
    { name: 'plpgsql', defaultVersion: '1.0', installedVersion: '1.0', comment: '', schema: 'pg_catalog' },
  ];
  it('marks an installed extension at its default version in its schema, and clears a removed one', () => {
    expect(installed(list, 'citext', 'extras')[0]).toEqual({ ...list[0], installedVersion: '1.6', schema: 'extras' });
    expect(removed(list, 'plpgsql')[1]).toEqual({ ...list[1], installedVersion: null, schema: null });
    expect(installed(list, 'citext', null)[1]).toBe(list[1]);
  });
});

describe('schema choice', () => {
  it('starts at the schema the tab was opened for while it exists, else the first', () => {
    expect(pickSchema(['public', 'audit'], 'audit')).toBe('audit');
    expect(pickSchema(['public', 'audit'], 'gone')).toBe('public');
    expect(pickSchema(['public'], undefined)).toBe('public');
    expect(pickSchema([], 'x')).toBeNull();
  });
});
