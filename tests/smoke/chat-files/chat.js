// Signs the window smoke test in as a user would be (an identity token in
// local storage) and then opens the chat page.
const b64url = (value) => btoa(JSON.stringify(value)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
const claims = { sub: 'smoke-user', token_use: 'id', email: 'smoke@vantel.example', exp: Math.floor(Date.now() / 1000) + 3600 };
localStorage.setItem('farcourt_id_token', `${b64url({ alg: 'none', typ: 'JWT' })}.${b64url(claims)}.`);
console.log('czat: signed in, opening /czat/');
location.replace('/czat/');
