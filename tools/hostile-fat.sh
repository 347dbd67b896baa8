#!/bin/sh
# hostile-fat.sh [-m MUTANTS] [-k KILLS] [-s SEED] [-j JOBS] [-b BUILD_DIR]
#
# Long checks of the FAT image drives against hostile images and interrupted
# runs, with the built binary (BUILD_DIR/delvo, default build/):
#
# mutants  Fixture images (FAT12/16/32) with random bytes of the boot sector,
#          the FATs and the directories changed. Each is listed and then
#          erased whole (/DY, half of them without input, half answering y);
#          neither run may crash or hang, and fsck.fat -n may find no damage
#          afterwards that it did not find before, except lost clusters,
#          orphaned long-name parts and an unknown free count.
# kills    /DY of a whole fixture tree killed with SIGKILL: at every write of
#          the image in turn (strace injects the signal), then at random
#          moments. Afterwards fsck.fat -n may find only lost clusters,
#          orphaned long-name parts, an unknown free count, and FAT copies
#          that differ in freed entries only (checked byte by byte).
#
# Prints one line per finding and a summary; exits 1 when anything was found.
# Needs mtools, dosfstools, python3 and strace.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mutants=3000 kills=900 seed=1 jobs=$(nproc) build=$here/../build
while getopts m:k:s:j:b: opt; do
  case $opt in
    m) mutants=$OPTARG ;; k) kills=$OPTARG ;; s) seed=$OPTARG ;;
    j) jobs=$OPTARG ;; b) build=$OPTARG ;; *) exit 2 ;;
  esac
done
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
for bits in 12 16 32; do
  sh "$here/make-fat-fixture.sh" "$work/fixture$bits.img" "$bits" raw > /dev/null
done
cp "$build/delvo" "$work/delvo"   # a rebuild meanwhile does not disturb the run
exec python3 - "$work" "$work/delvo" "$mutants" "$kills" "$seed" "$jobs" <<'PY'
import os, random, re, shutil, struct, subprocess, sys, time
from concurrent.futures import ThreadPoolExecutor

work, delvo, mutants, kills, seed, jobs = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
env = dict(os.environ, TZ='UTC', LC_ALL='C.UTF-8', MTOOLS_SKIP_CHECK='1')
env.pop('DELVO_DRIVES', None)
env.pop('PATH_DELVO', None)

def geometry(b):
    bps, spc, rsvd, nfats, rootent = struct.unpack_from('<HBHBH', b, 11)
    tot = struct.unpack_from('<H', b, 19)[0] or struct.unpack_from('<I', b, 32)[0]
    fatsz = struct.unpack_from('<H', b, 22)[0] or struct.unpack_from('<I', b, 36)[0]
    rootsec = (rootent * 32 + bps - 1) // bps
    first = rsvd + nfats * fatsz + rootsec
    clusters = (tot - first) // spc
    bits = 12 if clusters < 4085 else 16 if clusters < 65525 else 32
    return dict(bps=bps, spc=spc, rsvd=rsvd, nfats=nfats, fatsz=fatsz, rootsec=rootsec,
                first=first, clusters=clusters, bits=bits, root=struct.unpack_from('<I', b, 44)[0])

def fat_entry(b, g, copy, n):
    base = (g['rsvd'] + copy * g['fatsz']) * g['bps']
    if g['bits'] == 12:
        v = struct.unpack_from('<H', b, base + n + n // 2)[0]
        return v >> 4 if n & 1 else v & 0xFFF
    if g['bits'] == 16:
        return struct.unpack_from('<H', b, base + 2 * n)[0]
    return struct.unpack_from('<I', b, base + 4 * n)[0] & 0x0FFFFFFF

def put_fat_entry(b, g, copy, n, v):
    base = (g['rsvd'] + copy * g['fatsz']) * g['bps']
    if g['bits'] == 12:
        at = base + n + n // 2
        if n & 1:
            b[at] = (b[at] & 0x0F) | ((v << 4) & 0xF0); b[at + 1] = (v >> 4) & 0xFF
        else:
            b[at] = v & 0xFF; b[at + 1] = (b[at + 1] & 0xF0) | ((v >> 8) & 0x0F)
    elif g['bits'] == 16:
        struct.pack_into('<H', b, base + 2 * n, v & 0xFFFF)
    else:
        old = struct.unpack_from('<I', b, base + 4 * n)[0]
        struct.pack_into('<I', b, base + 4 * n, (old & 0xF0000000) | (v & 0x0FFFFFFF))

fixtures = {}
for bits in (12, 16, 32):
    data = open(f'{work}/fixture{bits}.img', 'rb').read()
    g = geometry(data)
    cb = g['bps'] * g['spc']
    # Directory areas: the fixed root, and every cluster that starts with a "." entry.
    dirs = []
    if g['rootsec']:
        start = (g['first'] - g['rootsec']) * g['bps']
        dirs.append((start, g['rootsec'] * g['bps']))
    for c in range(2, g['clusters'] + 2):
        at = (g['first'] + (c - 2) * g['spc']) * g['bps']
        if data[at:at + 11] == b'.          ' and data[at + 11] & 0x10 or (bits == 32 and c == g['root']):
            dirs.append((at, cb))
    used = [c for c in range(2, g['clusters'] + 2) if fat_entry(data, g, 0, c) != 0]
    fixtures[bits] = dict(data=data, g=g, dirs=dirs, used=used)

def fsck(path):
    try:
        r = subprocess.run(['fsck.fat', '-n', path], capture_output=True, text=True, timeout=60,
                           errors='replace')
    except subprocess.TimeoutExpired:
        return ['fsck.fat hung']
    records, cur = [], None
    for line in (r.stdout + r.stderr).splitlines():
        if not line.strip():
            continue
        if line[0] in ' \t' and cur is not None:
            cur.append(line.strip())
            continue
        cur = [line.strip()]
        records.append(cur)
    out = []
    for rec in records:
        head = rec[0]
        if head.startswith('fsck.fat ') or head.startswith(path + ':') or head == 'Leaving filesystem unchanged.':
            continue
        text = ' / '.join(rec)
        # A count that was wrong before stays a finding of the same kind whatever its numbers.
        if text.startswith('Free cluster summary wrong'):
            text = re.sub(r'[0-9]+', 'N', text)
        # A boot sector that differs from its backup, whatever bytes the mutation chose
        # (its "backup" may be the FSInfo sector, which an erase changes).
        if text.startswith('This is mostly harmless. Differences'):
            text = text.split(' / ')[0]
        out.append(text)
    return out

ALLOWED = ('Reclaimed ', 'Orphaned long file name part', 'Free cluster summary uninitialized')

def allowed(rec):
    return rec.startswith(ALLOWED)

def run(args, drive, stdin_bytes, timeout=60):
    try:
        r = subprocess.run([delvo, *args], input=stdin_bytes, capture_output=True, timeout=timeout,
                           env=dict(env, DELVO_DRIVES=f'X:={drive}'), cwd=work, start_new_session=True)
        return r.returncode, r.stderr.decode(errors='replace')
    except subprocess.TimeoutExpired:
        return 'hang', ''

def bad_rc(rc):
    return rc == 'hang' or rc < 0 or rc not in (0, 2, 3, 5, 15, 100, 101)

def mutate(rng, fx):
    b = bytearray(fx['data'])
    g = fx['g']
    notes = []
    for _ in range(rng.randint(1, 4)):
        kind = rng.choice(['boot', 'fat', 'fat', 'link', 'link', 'dir', 'dir', 'dir'])
        if kind == 'boot':
            at = rng.choice([rng.randrange(0, 90), rng.randrange(11, 64)])
            b[at] = rng.choice([0, 1, 0xFF, rng.randrange(256), b[at] ^ (1 << rng.randrange(8))])
        elif kind == 'fat':
            copy = rng.randrange(g['nfats'])
            base = (g['rsvd'] + copy * g['fatsz']) * g['bps']
            span = max(16, (len(fx['used']) + 8) * g['bits'] // 8)
            at = base + rng.randrange(min(span, g['fatsz'] * g['bps']))
            b[at] = rng.choice([0, 0xFF, rng.randrange(256), b[at] ^ (1 << rng.randrange(8))])
        elif kind == 'link':
            # A used cluster pointed at another used one (or the root, or past the end), in
            # one copy or both: cross-links, loops and chains that leave the volume.
            n = rng.choice(fx['used'])
            v = rng.choice([rng.choice(fx['used']), rng.choice(fx['used']), g['root'] or 2,
                            g['clusters'] + 2 + rng.randrange(100), 0, 1])
            for copy in ([0] if rng.random() < 0.3 else range(g['nfats'])):
                put_fat_entry(b, g, copy, n, v)
        else:
            start, size = rng.choice(fx['dirs'])
            slot = start + 32 * rng.randrange(min(size // 32, 40))
            field = rng.choice([0, 11, 20, 26, 26, 28, rng.randrange(32)])
            if field in (20, 26) and rng.random() < 0.7:
                v = rng.choice(fx['used'] + [0, 1, g['root'] or 2, 0xFFFF])
                struct.pack_into('<H', b, slot + field, v & 0xFFFF)
            else:
                b[slot + field] = rng.choice([0, 0xE5, 0x0F, 0x10, 0xFF, rng.randrange(256)])
        notes.append(kind)
    return b, notes

findings = []
endings = {}

def one_mutant(i):
    rng = random.Random(seed * 1000003 + i)
    bits = rng.choice((12, 16, 32))
    fx = fixtures[bits]
    b, notes = mutate(rng, fx)
    path = f'{work}/m{i}.img'
    open(path, 'wb').write(b)
    before = set(fsck(path))
    out = []
    rc, err = run(['x:*.*', '/f'], path, b'')
    if bad_rc(rc):
        out.append(f'mutant {i} (FAT{bits} {notes}): listing ended with {rc}: {err.strip()[-200:]}')
    answers = b'' if i % 2 == 0 else b'y\n' * 2000
    rc, err = run(['x:*.*', '/DY'], path, answers)
    endings[rc] = endings.get(rc, 0) + 1
    if bad_rc(rc):
        out.append(f'mutant {i} (FAT{bits} {notes}): /DY ended with {rc}: {err.strip()[-200:]}')
    after = fsck(path)
    new = [r for r in after if r not in before and not allowed(r)]
    if new:
        keep = f'{work}/../hostile-mutant-{seed}-{i}.img'
        open(keep, 'wb').write(b)
        out.append(f'mutant {i} (FAT{bits} {notes}): new damage {new[:3]} (original kept as {keep})')
    os.unlink(path)
    return out

def fats_differ_in_freed_only(path, fx):
    b = open(path, 'rb').read()
    g = fx['g']
    if g['nfats'] < 2:
        return True
    for n in range(2, g['clusters'] + 2):
        a, c = fat_entry(b, g, 0, n), fat_entry(b, g, 1, n)
        if a != c and not ((a == 0 and c == fat_entry(fx['data'], g, 1, n)) or
                           (c == 0 and a == fat_entry(fx['data'], g, 0, n))):
            return False
    return True

def check_killed(path, fx, what):
    out = []
    recs = fsck(path)
    for r in recs:
        if allowed(r):
            continue
        if r.startswith('FATs differ but appear to be intact') and fats_differ_in_freed_only(path, fx):
            continue
        out.append(f'{what}: {r}')
    return out

def writes_of_clean_run(bits):
    path = f'{work}/count{bits}.img'
    open(path, 'wb').write(fixtures[bits]['data'])
    trace = f'{work}/count{bits}.trace'
    subprocess.run(['strace', '-f', '-qq', '-o', trace, '-e', 'trace=pwrite64', delvo, 'x:*.*', '/DY'],
                   input=b'y\n' * 2000, capture_output=True, env=dict(env, DELVO_DRIVES=f'X:={path}'), cwd=work)
    return sum(1 for line in open(trace) if 'pwrite64(' in line)

def kill_at_write(bits, n):
    fx = fixtures[bits]
    path = f'{work}/k{bits}-{n}.img'
    open(path, 'wb').write(fx['data'])
    subprocess.run(['strace', '-f', '-qq', '-o', '/dev/null', '-e', 'trace=pwrite64',
                    '-e', f'inject=pwrite64:signal=KILL:when={n}', delvo, 'x:*.*', '/DY'],
                   input=b'y\n' * 2000, capture_output=True, env=dict(env, DELVO_DRIVES=f'X:={path}'), cwd=work)
    out = check_killed(path, fx, f'FAT{bits} killed at write {n}')
    os.unlink(path)
    return out

def kill_at_random(i):
    rng = random.Random(seed * 7919 + i)
    bits = rng.choice((12, 16, 32))
    fx = fixtures[bits]
    path = f'{work}/r{i}.img'
    open(path, 'wb').write(fx['data'])
    p = subprocess.Popen([delvo, 'x:*.*', '/DY'], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, env=dict(env, DELVO_DRIVES=f'X:={path}'), cwd=work)
    p.stdin.write(b'y\n' * 2000)
    p.stdin.flush()
    time.sleep(rng.uniform(0, fx['duration']))
    p.kill()
    p.wait()
    out = check_killed(path, fx, f'FAT{bits} killed at random ({i}, rc {p.returncode})')
    os.unlink(path)
    return out

started = time.time()
with ThreadPoolExecutor(jobs) as pool:
    for out in pool.map(one_mutant, range(mutants)):
        for line in out:
            print(line, flush=True)
            findings.append(line)
print(f'mutants: {mutants} images, {len(findings)} findings, {time.time() - started:.0f} s', flush=True)
if endings:
    print('mutants: /DY exit codes ' + ', '.join(f'{k}: {v}' for k, v in sorted(endings.items(), key=str)), flush=True)

mutant_findings = len(findings)
if kills > 0:
    started = time.time()
    jobsets = []
    for bits in (12, 16, 32):
        total = writes_of_clean_run(bits)
        print(f'FAT{bits}: a whole-tree /DY makes {total} writes', flush=True)
        jobsets += [(bits, n) for n in range(1, total + 1)]
        path = f'{work}/t{bits}.img'
        open(path, 'wb').write(fixtures[bits]['data'])
        t = time.time()
        run(['x:*.*', '/DY'], path, b'y\n' * 2000)
        fixtures[bits]['duration'] = time.time() - t
    with ThreadPoolExecutor(jobs) as pool:
        for out in pool.map(lambda a: kill_at_write(*a), jobsets):
            for line in out:
                print(line, flush=True)
                findings.append(line)
        for out in pool.map(kill_at_random, range(kills)):
            for line in out:
                print(line, flush=True)
                findings.append(line)
    print(f'kills: {len(jobsets)} at each write, {kills} at random moments, '
          f'{len(findings) - mutant_findings} findings, {time.time() - started:.0f} s', flush=True)
sys.exit(1 if findings else 0)
PY
