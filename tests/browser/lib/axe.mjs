// axe-core, the accessibility rules engine, run in a page as it stands.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { source } = require('axe-core');

// The page's violations, each { id, impact, targets }, targets the selectors of the
// elements at fault.
export async function axeViolations(page) {
  await page.evaluate(source);
  const { violations } = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(' ')) }));
}

export const seriousImpacts = ['critical', 'serious'];
