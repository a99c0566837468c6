// The schema select of the schema-wide tools: the schemas of the tables answer with the kind's
// default first (as the schema tree lists them), starting at the schema the tab was opened for
// when there is one, else the first.
import { useEffect, useMemo, useState } from 'react';
import { errorText } from '../runtime/ipc';
import { defaultSchema, schemaList } from '../schema/model';
import { useWindow, useWindowStore } from '../window/store';

export interface SchemaChoice {
  schemas: readonly string[];
  schema: string | null; // null until the list is read
  several: boolean; // whether the kind has several schemas to choose from
  choose: (schema: string) => void;
  error: string | null;
}

export const pickSchema = (schemas: readonly string[], wanted: string | null | undefined): string | null =>
  wanted && schemas.includes(wanted) ? wanted : (schemas[0] ?? null);

export function useSchemaChoice(opened: string | undefined): SchemaChoice {
  const store = useWindowStore();
  const connected = useWindow((s) => s.connection.connected);
  const connection = useWindow((s) => s.connection.connection);
  const [schemas, setSchemas] = useState<readonly string[]>([]);
  const [chosen, setChosen] = useState<string | null>(opened ?? null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (connected === null) return;
    let live = true;
    store.catalogue.tables().then((tables) => {
      if (!live) return;
      setSchemas(schemaList(tables, defaultSchema(store.dialect.kind, connection?.config.options ?? {})));
      setError(null);
    }, (e) => { if (live) setError(errorText(e)); });
    return () => { live = false; };
  }, [store, connected, connection]);
  const schema = useMemo(() => pickSchema(schemas, chosen), [schemas, chosen]);
  return { schemas, schema, several: store.dialect.can('schemas'), choose: setChosen, error };
}
