// Validates what the back end's encoders write against the JSON Schema generated from the same descriptions as the
// page's bindings: a record whose encoding and description disagree is named with the validator's reason.
//
//   node encoded-records.mjs <bindings.schema.json> <samples.json>
import Ajv from 'ajv';
import {readFileSync} from 'node:fs';

const [schemaPath, samplesPath] = process.argv.slice(2);
const schema = JSON.parse(readFileSync(schemaPath, 'utf8'));
const samples = JSON.parse(readFileSync(samplesPath, 'utf8'));

const ajv = new Ajv({allErrors: true, strict: true});
ajv.addSchema({...schema, $id: 'bindings'});

let failures = 0;
for (const sample of samples) {
    const fragment = JSON.parse(JSON.stringify(sample.schema).replaceAll('"#/definitions/', '"bindings#/definitions/'));
    const validate = ajv.compile(fragment);
    if (!validate(sample.value)) {
        failures += 1;
        console.error(`${sample.where}: ${ajv.errorsText(validate.errors)}\n  ${JSON.stringify(sample.value)}`);
    }
}
if (samples.length === 0) {
    console.error('no samples were written');
    process.exit(1);
}
console.log(`${samples.length - failures} of ${samples.length} encoded records fit their descriptions`);
process.exit(failures === 0 ? 0 : 1);
