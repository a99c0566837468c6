// The catalogue reads of the SQL dialect: what the connected database holds, per kind.
export * from './catalogue';
export { bigQueryDatasetsMarker } from './queries';
export { commonPhrases } from './words';
