// Names and paths below a granted folder: one name per step, joined with "/".

export function checkName(name) {
  if (
    typeof name !== 'string' ||
    name === '' ||
    name === '.' ||
    name === '..' ||
    name.includes('/') ||
    name.includes('\\')
  ) {
    throw new TypeError('Niepoprawna nazwa: ' + name);
  }
}

export function join(parent, name) {
  return parent === '' ? name : parent + '/' + name;
}

// A property the page's copies of a handle (a structured clone, a JSON
// dump) leave out.
export function hidden(obj, key, value) {
  Object.defineProperty(obj, key, { value, writable: true, enumerable: false, configurable: true });
}
