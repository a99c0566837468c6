// The texts of the test-data dialog, added to the page's one text table under the prefix "dg_".
import { addTexts } from '../runtime/i18n';
import { generatorLabels } from './generators';

const en = {
  dg_title: 'Data Generation',
  dg_rows: 'Rows',
  dg_invalidNumber: 'Invalid number',
  dg_randomSelection: 'Random selection',
  dg_addGenerator: 'Add generator',
  dg_remove: 'Remove',
  dg_export: 'Export',
  dg_exportFailed: 'Export failed',
  dg_preview: 'Preview',
  dg_insert: 'Insert',
  dg_insertSuccessful: 'Insert successful',
  dg_inserted: '{{n}} rows inserted.',
  dg_progress: '{{done}} of {{total}} rows',
  dg_cancel: 'Cancel',
  dg_cancelled: 'Insert cancelled',
  dg_cancelledText: '{{n}} rows were inserted before the insert was cancelled.',
  dg_error: 'Error',
  dg_close: 'Close',
  dg_min: 'Min',
  dg_max: 'Max',
  dg_minLength: 'Min length',
  dg_maxLength: 'Max length',
  dg_value: 'Value',
  dg_raw: 'SQL expression',
  dg_contain: 'Addresses',
  dg_milliseconds: 'Milliseconds',
  dg_noGenerator: 'Left out of the insert',
  dg_notNull: 'Not null',
  dg_hasDefault: 'Has a default',
  dg_primaryKey: 'Primary key',
  ...Object.fromEntries(Object.entries(generatorLabels).map(([k, v]) => [`dg_type_${k}`, v])),
};

addTexts({ en });
