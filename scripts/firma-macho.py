#!/usr/bin/env python3
"""Checks the ad-hoc code signature of a thin 64-bit Mach-O, as macOS's kernel would before running it on
arm64: the signature is the file's last data, its code directory is ad hoc, and every page of the file up to
the signature hashes to what the directory says (and so does every blob the directory names). Exits 1 with
the reason on the first mismatch."""
import hashlib
import struct
import sys

LC_CODE_SIGNATURE = 0x1D
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSSLOT_CODEDIRECTORY = 0
CS_ADHOC = 0x2
HASHES = {1: hashlib.sha1, 2: hashlib.sha256}


def fallisce(percorso, perche):
    print(f"firma-macho: {percorso}: {perche}", file=sys.stderr)
    sys.exit(1)


def controlla(percorso):
    with open(percorso, "rb") as f:
        dati = f.read()
    magico, _, _, _, ncmds, _, _, _ = struct.unpack_from("<IiiIIIII", dati, 0)
    if magico != 0xFEEDFACF:
        fallisce(percorso, "non è un Mach-O a 64 bit")
    firma = None
    p = 32
    for _ in range(ncmds):
        cmd, dimensione = struct.unpack_from("<II", dati, p)
        if cmd == LC_CODE_SIGNATURE:
            firma = struct.unpack_from("<II", dati, p + 8)
        p += dimensione
    if firma is None:
        fallisce(percorso, "nessuna firma (LC_CODE_SIGNATURE)")
    inizio, lunghezza = firma
    if inizio + lunghezza > len(dati):
        fallisce(percorso, "la firma esce dal file")
    blob = dati[inizio : inizio + lunghezza]
    magico, _, quanti = struct.unpack_from(">III", blob, 0)
    if magico != CSMAGIC_EMBEDDED_SIGNATURE:
        fallisce(percorso, "la firma non è un SuperBlob")
    indice = {}
    for i in range(quanti):
        tipo, dove = struct.unpack_from(">II", blob, 12 + 8 * i)
        indice[tipo] = dove
    if CSSLOT_CODEDIRECTORY not in indice:
        fallisce(percorso, "la firma non ha una CodeDirectory")
    cd = indice[CSSLOT_CODEDIRECTORY]
    (magico, _, _, bandiere, hash_at, _, speciali, pagine, limite, hash_size, hash_type, _, pagina_log2) = (
        struct.unpack_from(">IIIIIIIIIBBBB", blob, cd))
    if magico != CSMAGIC_CODEDIRECTORY:
        fallisce(percorso, "CodeDirectory sbagliata")
    if not bandiere & CS_ADHOC:
        fallisce(percorso, "la firma non è ad hoc")
    if limite != inizio:
        fallisce(percorso, f"la firma copre {limite} byte, il codice ne ha {inizio}")
    funzione = HASHES.get(hash_type)
    if funzione is None or funzione().digest_size != hash_size:
        fallisce(percorso, f"hash di tipo {hash_type} sconosciuto")
    pagina = 1 << pagina_log2
    if pagine != (limite + pagina - 1) // pagina:
        fallisce(percorso, f"{pagine} pagine firmate per {limite} byte")
    for i in range(pagine):
        atteso = blob[cd + hash_at + i * hash_size : cd + hash_at + (i + 1) * hash_size]
        if funzione(dati[i * pagina : min((i + 1) * pagina, limite)]).digest() != atteso:
            fallisce(percorso, f"la pagina {i} non corrisponde alla firma")
    # Special slots sit before the page hashes, slot n at -n: each names another blob of the SuperBlob.
    for tipo, dove in indice.items():
        if tipo == CSSLOT_CODEDIRECTORY or tipo > speciali or tipo >= 0x1000:
            continue
        _, dimensione = struct.unpack_from(">II", blob, dove)
        atteso = blob[cd + hash_at - tipo * hash_size : cd + hash_at - (tipo - 1) * hash_size]
        if funzione(blob[dove : dove + dimensione]).digest() != atteso:
            fallisce(percorso, f"il blob {tipo} non corrisponde alla firma")


for percorso in sys.argv[1:]:
    controlla(percorso)
