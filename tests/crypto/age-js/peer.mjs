// The TypeScript age implementation as a command, for the interoperability test:
//   node peer.mjs keygen                       the identity, then its recipient, a line each
//   node peer.mjs encrypt RECIPIENT IN OUT     IN sealed for RECIPIENT (armor read too)
//   node peer.mjs decrypt IDENTITY_FILE IN OUT
import { readFileSync, writeFileSync } from "node:fs";
import * as age from "age-encryption";

const [command, a, b, c] = process.argv.slice(2);
if (command === "keygen") {
    const identity = await age.generateHybridIdentity();
    console.log(identity);
    console.log(await age.identityToRecipient(identity));
} else if (command === "encrypt") {
    const e = new age.Encrypter();
    e.addRecipient(a);
    writeFileSync(c, await e.encrypt(readFileSync(b)));
} else if (command === "decrypt") {
    const d = new age.Decrypter();
    for (const line of readFileSync(a, "utf8").split("\n"))
        if (line.startsWith("AGE-SECRET-KEY-")) d.addIdentity(line.trim());
    writeFileSync(c, await d.decrypt(readFileSync(b)));
} else {
    console.error("usage: peer.mjs keygen | encrypt RECIPIENT IN OUT | decrypt IDENTITY_FILE IN OUT");
    process.exit(2);
}
