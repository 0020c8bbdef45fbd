// Crash dumps from real crashing child processes, read back with a small reader.
#include "core/minidump_writer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <elf.h>

namespace {

// Bounds-checked reads over a dump file; any read outside the file marks it bad.
struct DumpReader
{
    // The whole file is held in memory, and an rva is an index into these bytes.
    QByteArray bytes;
    // Stays set once a read has missed, so a test can make many reads and check this flag once at
    // the end.
    bool bad = false;
    struct Location { quint32 size = 0; quint32 rva = 0; };
    // Stream type to its place in the file, filled by parse(). Check contains() before using
    // operator[]: a missing key would yield a location of zero, and the file header would then be
    // read as if it were the stream.
    QHash<quint32, Location> streams;

    // The sum is made in 64 bits, so a 32-bit rva plus a 32-bit size cannot wrap round to a small
    // value and pass. A length of zero is accepted up to and including the end of the file.
    bool inside(qint64 offset, qint64 len)
    {
        bool ok = offset >= 0 && len >= 0 && offset + len <= bytes.size();
        bad = bad || !ok;
        return ok;
    }
    // The three readers return 0 for a read outside the file, which looks like a real zero. Only
    // the bad flag tells the two apart.
    quint16 u16(qint64 o) { return inside(o, 2) ? qFromLittleEndian<quint16>(bytes.constData() + o) : 0; }
    quint32 u32(qint64 o) { return inside(o, 4) ? qFromLittleEndian<quint32>(bytes.constData() + o) : 0; }
    quint64 u64(qint64 o) { return inside(o, 8) ? qFromLittleEndian<quint64>(bytes.constData() + o) : 0; }
    // Eight bytes, the size first and the rva second. The braces keep the two reads in that order.
    Location location(qint64 o) { return {u32(o), u32(o + 4)}; }
    // A string is a 32-bit length in bytes, then UTF-16 text, then a 16-bit zero that the length
    // does not count. "ab" has length 4 and takes 4 + 4 + 2 = 10 bytes.
    QString string(quint32 rva)
    {
        quint32 len = u32(rva);
        // An odd length cannot be UTF-16. The range check takes in the two bytes of the terminator
        // and comes before the terminator is read.
        if (len % 2 || !inside(qint64(rva) + 4, qint64(len) + 2) || u16(qint64(rva) + 4 + len) != 0) {
            bad = true;
            return {};
        }
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + rva + 4), int(len / 2));
    }

    // Header and directory; every stream must lie inside the file and appear once.
    bool parse()
    {
        // Only the low half of the version word is compared; the upper half may hold anything.
        if (bytes.left(4) != "MDMP" || (u32(4) & 0xffff) != 0xa793)
            return false;
        const quint32 count = u32(8);
        const quint32 dir = u32(12);
        // The whole directory is checked before the loop, so an absurd count fails here at once
        // and not after many reads.
        if (!inside(dir, qint64(count) * crashdump::kDirectoryEntrySize))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            const qint64 entry = dir + qint64(i) * crashdump::kDirectoryEntrySize;
            const quint32 type = u32(entry);
            // A directory entry holds the type at 0, the size at 4 and the rva at 8.
            const Location loc = location(entry + 4);
            if (streams.contains(type) || !inside(loc.rva, loc.size))
                return false;
            streams.insert(type, loc);
        }
        // The flag catches what the checks above let through. In a file of just 8 good bytes the
        // count and directory offset both read as 0, the range check passes and the loop does not
        // run, but those two reads have set bad.
        return !bad;
    }
};

// The size comes from a 32-bit field of the dump and is widened here, so that base + size is
// computed in 64 bits.
struct Module { quint64 base; quint64 size; QString name; DumpReader::Location debug; };

// Lower-case hex digits without braces, anchored at both ends so that nothing may stand before or
// after the name.
const QString kGuidDump = QStringLiteral(
    "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.dmp$");

// The GNU build id of an ELF file on disk, from its note sections.
QByteArray buildIdOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray elf = f.readAll();
    Elf64_Ehdr eh;
    if (size_t(elf.size()) < sizeof eh)
        return {};
    // Headers are copied out of the byte array and not read through a cast pointer, since nothing
    // promises their alignment there.
    memcpy(&eh, elf.constData(), sizeof eh);
    for (int i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        // The step is the entry size the file itself states, not sizeof of the local structure.
        const qint64 at = qint64(eh.e_shoff) + qint64(i) * eh.e_shentsize;
        if (at + qint64(sizeof sh) > elf.size())
            return {};
        memcpy(&sh, elf.constData() + at, sizeof sh);
        if (sh.sh_type != SHT_NOTE || qint64(sh.sh_offset + sh.sh_size) > elf.size())
            continue;
        // A note is a 12-byte header, the name and the descriptor, the last two each padded to 4
        // bytes. With a 4-byte name and a 20-byte id the descriptor starts at n + 16 and the next
        // note at n + 36. Each round moves at least past a header, so the loop ends.
        for (quint64 n = sh.sh_offset; n + sizeof(Elf64_Nhdr) <= sh.sh_offset + sh.sh_size;) {
            Elf64_Nhdr nh;
            memcpy(&nh, elf.constData() + n, sizeof nh);
            const quint64 desc = n + sizeof nh + ((nh.n_namesz + 3) & ~3u);
            if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4)
                return elf.mid(int(desc), int(nh.n_descsz));
            n = desc + ((nh.n_descsz + 3) & ~3u);
        }
    }
    // No build id found. The caller checks the length before it compares anything, so an empty
    // result cannot pass as a match.
    return {};
}

// Returns bare file names in name order. A folder that does not exist yet gives an empty list, as
// is the case before the first crash creates it.
QStringList dumpsIn(const QString &folder)
{
    return QDir(folder).entryList({"*.dmp"}, QDir::Files, QDir::Name);
}

// The rest of the first line that starts with the key: "tid:" on the line "tid:1234" gives "1234".
// Without such a line the result is empty, which unmakeableFolder() uses to see that no dump was
// armed.
QString valueAfter(const QByteArray &out, const QByteArray &key)
{
    for (const QByteArray &line : out.split('\n'))
        if (line.startsWith(key))
            return QString::fromLocal8Bit(line.mid(key.size()));
    return {};
}

} // namespace

// Each test starts a copy of kvo_crash_child, tells it how to die and which dump folder and log to
// use, and judges what it leaves behind. The child's output names the dump path after "armed:" and
// a thread id after "tid:". The dump is then read with DumpReader, and log.txt is looked for in
// the child's working folder. Qt Test runs initTestCase() first, and the other tests need the copy
// it makes.
class TestCrash : public QObject
{
    Q_OBJECT

    QString m_prog;   // folder of the child's own copy: relative dump folders land here
    // The program that runChild() starts. unmakeableFolder() changes it for the length of one run.
    QString m_child;

    // The two -1 values remain when the child did not start or did not end in time. They match
    // neither an exit status nor a signal number, so the callers' comparisons then fail.
    struct Run
    {
        int exitStatus = -1;
        int exitCode = -1;
        QByteArray out, err;
    };

    // Runs the child to its end and collects its output. The arguments are the kind of crash, the
    // dump folder and where the log goes ("path", "fd" or "none").
    Run runChild(const QString &how, const QString &dumpArg, const QString &log, const QString &cwd)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child runs from a copied folder, so the loader is told to look for shared libraries
        // in the folder the copy came from.
        env.insert("LD_LIBRARY_PATH", qEnvironmentVariable("KVO_TEST_BIN_DIR"));
        // A zone far from UTC, so the crash-time clock arithmetic shows in the log line.
        env.insert("TZ", "KST-9");
        // In the sanitizer build the child must meet its faults as a plain program does.
        env.insert("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                                   "handle_abort=0:allow_user_segv_handler=1");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(cwd);
        p.start(m_child, {how, dumpArg, log});
        Run r;
        // After a minute the child is killed and waited for, so that no running process is left
        // when p is destroyed. The untouched Run marks the failure.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.exitStatus = p.exitStatus();
        // For a process that died of a signal, QProcess on Unix gives the signal number here. The
        // tests compare it with SIGSEGV and the like.
        r.exitCode = p.exitCode();
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

private slots:
    void initTestCase()
    {
        const QString bin = qEnvironmentVariable("KVO_TEST_BIN_DIR");
        QVERIFY2(!bin.isEmpty(), "KVO_TEST_BIN_DIR is not set");
        // A private copy of the child, so its program folder (and "CrashDump" in it)
        // belongs to this test alone.
        m_prog = QDir::current().absoluteFilePath("prog");
        QVERIFY(QDir().mkpath(m_prog));
        // Links can be resolved only once the folder exists. The resolved form is needed because
        // this path is later compared letter by letter with the armed path and with the module
        // names in the dump.
        m_prog = QFileInfo(m_prog).canonicalFilePath();
        m_child = m_prog + "/kvo_crash_child";
        // QFile::copy() does not overwrite, so a copy left by an earlier run has to go first.
        QFile::remove(m_child);
        QVERIFY(QFile::copy(bin + "/kvo_crash_child", m_child));
    }

    // One row per way to die. "how" is passed to the child, "absolute" chooses between a full dump
    // path and one relative to the program folder, "log" says where the outcome is written, and
    // "signal" is what must end the process.
    void crashLeavesOneReadableDump_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("absolute");
        QTest::addColumn<QString>("log");
        QTest::addColumn<int>("signal");

        QTest::newRow("null pointer") << "segv" << false << "path" << SIGSEGV;
        QTest::newRow("abort, log by descriptor") << "abort" << false << "fd" << SIGABRT;
        // An uncaught exception ends in std::terminate(), which aborts, hence SIGABRT.
        QTest::newRow("uncaught exception, absolute folder") << "terminate" << true << "path" << SIGABRT;
        QTest::newRow("division by zero") << "fpe" << false << "path" << SIGFPE;
        QTest::newRow("trap instruction") << "ill" << false << "path" << SIGILL;
        // Touching a mapped page that lies wholly beyond the end of its file raises SIGBUS, not
        // SIGSEGV.
        QTest::newRow("page past end of file") << "bus" << false << "path" << SIGBUS;
        QTest::newRow("stack overflow") << "overflow" << false << "path" << SIGSEGV;
        QTest::newRow("other thread, no log") << "thread" << false << "none" << SIGSEGV;
        // Each thread brings its own alternate stack, or an overflow on it leaves nothing.
        QTest::newRow("stack overflow on a QThread") << "overflow-qthread" << false << "path" << SIGSEGV;
        QTest::newRow("stack overflow in a pool task") << "overflow-pool" << false << "path" << SIGSEGV;
        QTest::newRow("stack overflow on a session library thread") << "overflow-vask" << false << "path" << SIGSEGV;
        QTest::newRow("stack overflow on a stand-in session thread") << "overflow-p2p" << false << "path" << SIGSEGV;
    }

    void crashLeavesOneReadableDump()
    {
        QFETCH(QString, how);
        QFETCH(bool, absolute);
        QFETCH(QString, log);
        QFETCH(int, signal);

        // The working folder is kept apart from the program folder, so that a relative dump folder
        // resolved against the wrong one can be noticed below.
        const QString cwd = QDir::current().absoluteFilePath("run-" + how);
        QVERIFY(QDir().mkpath(cwd));
        const QString absFolder = QDir::current().absoluteFilePath("abs/" + how + "/dumps");
        const QString folder = absolute ? absFolder : m_prog + "/CrashDump";
        // Rows with a relative folder share one CrashDump, and earlier runs may have left dumps in
        // it. Only the difference between before and after counts.
        const QStringList before = dumpsIn(folder);

        const Run r = runChild(how, absolute ? absFolder : QStringLiteral("CrashDump"), log, cwd);

        // The process still dies of the signal it would have died of.
        QCOMPARE(r.exitStatus, int(QProcess::CrashExit));
        QCOMPARE(r.exitCode, signal);
        QVERIFY2(!r.out.contains("survived"), r.out.constData());

        // Exactly one new dump, the one named before the crash.
        const QString armed = valueAfter(r.out, "armed:");
        QCOMPARE(QFileInfo(armed).absolutePath(), folder);
        QVERIFY2(QRegularExpression(kGuidDump).match(QFileInfo(armed).fileName()).hasMatch(),
                 qPrintable(armed));
        // Taking the old names away must leave a list of exactly one, so a second dump fails here
        // as surely as a missing one.
        QStringList added = dumpsIn(folder);
        for (const QString &old : before)
            added.removeOne(old);
        QCOMPARE(added, QStringList{QFileInfo(armed).fileName()});
        QVERIFY(!QFileInfo::exists(cwd + "/CrashDump"));
        // A dump holds stack and memory, where tokens and keys lie: the user's alone.
        QCOMPARE(int(QFileInfo(armed).permissions() & 0x7777),
                 int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser));
        // Qt reports the current user's rights beside the owner's. Mode 0700 of the folder
        // therefore reads as 0x7700, and 0600 of the file above as 0x6600; a bit for group or
        // others would show in the lower digits.
        QCOMPARE(int(QFileInfo(folder).permissions() & 0x7777),
                 int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                     | QFileDevice::WriteUser | QFileDevice::ExeUser));

        QFile f(armed);
        QVERIFY(f.open(QIODevice::ReadOnly));
        DumpReader dump;
        dump.bytes = f.readAll();
        QCOMPARE(dump.bytes.left(4), QByteArray("MDMP"));
        QVERIFY(dump.parse());
        // Checked before any lookup with operator[], which would quietly insert a zero location
        // for a missing stream.
        for (quint32 type : {crashdump::kStreamSystemInfo, crashdump::kStreamException,
                             crashdump::kStreamThreadList, crashdump::kStreamModuleList,
                             crashdump::kStreamMemoryList})
            QVERIFY2(dump.streams.contains(type), qPrintable(QString::number(type)));

        // System information.
        const quint32 sys = dump.streams[crashdump::kStreamSystemInfo].rva;
        QVERIFY(dump.streams[crashdump::kStreamSystemInfo].size >= crashdump::kSystemInfoSize);
#if defined(__x86_64__)
        QCOMPARE(dump.u16(sys), quint16(crashdump::kArchAmd64));
#endif
        QVERIFY(dump.bytes.at(sys + 6) >= 1);   // processors
        QCOMPARE(dump.u32(sys + 20), quint32(crashdump::kPlatformLinux));
        // The text is not stored in the stream itself; the field at 24 holds its rva.
        QVERIFY(dump.string(dump.u32(sys + 24)).startsWith("Linux "));

        // Modules: the child itself and the C library, none overlapping.
        const quint32 mods = dump.streams[crashdump::kStreamModuleList].rva;
        const quint32 modCount = dump.u32(mods);
        // A count followed by records of fixed size, so the stream size must come out exactly,
        // with nothing left over.
        QCOMPARE(dump.streams[crashdump::kStreamModuleList].size, 4 + modCount * crashdump::kModuleSize);
        QList<Module> modules;
        for (quint32 i = 0; i < modCount; ++i) {
            // Within a record the base is at 0, the image size at 8, the rva of the name at 20 and
            // the location of the debug record at 76.
            const qint64 m = mods + 4 + qint64(i) * crashdump::kModuleSize;
            modules.append({dump.u64(m), dump.u32(m + 8), dump.string(dump.u32(m + 20)),
                            dump.location(m + 76)});
            QVERIFY2(modules.last().size > 0, qPrintable(modules.last().name));
        }
        // Asked here so that a stray offset in the loop above shows as such and not as a puzzling
        // module later.
        QVERIFY(!dump.bad);
        // Once sorted by base address, comparing neighbours is enough to rule out overlap
        // anywhere.
        std::sort(modules.begin(), modules.end(),
                  [](const Module &a, const Module &b) { return a.base < b.base; });
        for (int i = 1; i < modules.size(); ++i)
            QVERIFY2(modules[i - 1].base + modules[i - 1].size <= modules[i].base,
                     qPrintable(modules[i].name));
        // Built after the sort, so that an index into names is also an index into modules. The
        // lookup of the debug record below depends on this.
        QStringList names;
        for (const Module &m : modules)
            names << m.name;
        QVERIFY2(names.contains(m_child), qPrintable(names.join('\n')));
        QVERIFY2(std::any_of(names.begin(), names.end(),
                             [](const QString &n) { return n.contains("/libc.so"); }),
                 qPrintable(names.join('\n')));

        // The child's debug record carries its build id, so symbols can be matched.
        const QByteArray buildId = buildIdOf(m_child);
        // The debug record keeps the first 16 bytes of the id, so a shorter or empty id could not
        // be compared.
        QVERIFY(buildId.size() >= 16);
        const DumpReader::Location debug = modules[names.indexOf(m_child)].debug;
        // mid() silently shortens a range that runs past the end, so the range is checked first.
        QVERIFY(dump.inside(debug.rva, debug.size));
        const QByteArray record = dump.bytes.mid(int(debug.rva), int(debug.size));
        QCOMPARE(record.left(4), QByteArray("RSDS"));
        QCOMPARE(record.mid(4, 16), buildId.left(16));
        // The record is "RSDS", 16 bytes of id, 4 bytes not compared here, then the file name from
        // 24 on. Reading to the end of the record also proves that the closing zero is its last
        // byte.
        QCOMPARE(record.mid(24), QByteArray("kvo_crash_child") + '\0');

        // Exception: the signal, on the thread that the thread list describes, with a
        // register context whose instruction pointer lies in a listed module.
        const DumpReader::Location exLoc = dump.streams[crashdump::kStreamException];
        // The thread id is at 0, the signal number at 8 and the location of the register context
        // at 160.
        QCOMPARE(exLoc.size, quint32(crashdump::kExceptionStreamSize));
        const quint32 ex = exLoc.rva;
        const quint32 crashTid = dump.u32(ex);
        QCOMPARE(dump.u32(ex + 8), quint32(signal));
        // The dash matters: plain "overflow" happens on the thread that printed its id, while the
        // "overflow-" kinds happen on another.
        const bool otherThread = how == "thread" || how.startsWith("overflow-");
        if (!otherThread)
            QCOMPARE(QString::number(crashTid), valueAfter(r.out, "tid:"));
        else
            QVERIFY(QString::number(crashTid) != valueAfter(r.out, "tid:"));
        const DumpReader::Location ctx = dump.location(ex + 160);
        // Every thread, the faulting one first.
        const quint32 threads = dump.streams[crashdump::kStreamThreadList].rva;
        QVERIFY(dump.u32(threads) >= (how == "thread" || how.startsWith("overflow-") ? 2u : 1u));
        // The first thread entry starts after the 4-byte count. Its context size and rva, at 40
        // and 44, must equal those of the exception stream, so both point at the same bytes.
        QCOMPARE(dump.u32(threads + 4), crashTid);
        QCOMPARE(dump.u32(threads + 4 + 40), ctx.size);
        QCOMPARE(dump.u32(threads + 4 + 44), ctx.rva);
#if defined(__x86_64__)
        // The size of the x86-64 register context in a minidump; in it rsp lies at 152 and rip at
        // 248.
        QCOMPARE(ctx.size, 1232u);
        QVERIFY(dump.inside(ctx.rva, ctx.size));
        const quint64 rip = dump.u64(ctx.rva + 248);
        const quint64 rsp = dump.u64(ctx.rva + 152);
        QVERIFY2(std::any_of(modules.begin(), modules.end(),
                             [&](const Module &m) { return rip >= m.base && rip < m.base + m.size; }),
                 qPrintable(QString::number(rip, 16)));

        // The stack copy covers the stack pointer (an overflowed stack has none to copy).
        const quint32 mem = dump.streams[crashdump::kStreamMemoryList].rva;
        if (!how.startsWith("overflow")) {
            QVERIFY(dump.u32(mem) >= 1u);
            // A memory entry is a 64-bit start address and then the location of the bytes. The
            // first entry must be the faulting thread's stack, and the thread entry must name the
            // same start and the same rva, so the copy is stored once and referred to twice.
            const quint64 start = dump.u64(mem + 4);
            const DumpReader::Location stack = dump.location(mem + 12);
            // The range is half open: the address start + size is already outside the copy.
            QVERIFY(rsp >= start && rsp < start + stack.size);
            QVERIFY(dump.inside(stack.rva, stack.size));
            QCOMPARE(dump.u64(threads + 4 + 24), start);
            QCOMPARE(dump.u32(threads + 4 + 36), stack.rva);
        }
#endif
        QVERIFY(!dump.bad);

        // The outcome line, written from the crash context.
        const QString base = armed.chopped(4);
        const QString message = "Succeed to write minidump, dump path: " + base;
        if (log == "none") {
            QVERIFY2(r.err.contains(message.toLocal8Bit()), r.err.constData());
        } else {
            QFile logFile(cwd + "/log.txt");
            QVERIFY(logFile.open(QIODevice::ReadOnly));
            const QString text = QString::fromLocal8Bit(logFile.readAll());
            // With the multiline option ^ and $ match at line ends, so the log may hold other
            // lines too. The message is escaped because a path may contain characters that mean
            // something in a pattern.
            const QRegularExpression line(
                "^\\[DEBUG\\]<\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} T:\\d{5,}> :"
                + QRegularExpression::escape(message) + "$",
                QRegularExpression::MultilineOption);
            const QRegularExpressionMatch m = line.match(text);
            QVERIFY2(m.hasMatch(), qPrintable(text));
            // "[DEBUG]<" is 8 characters long and the time stamp after it 23.
            QDateTime stamp = QDateTime::fromString(m.captured().mid(8, 23), "yyyy-MM-dd hh:mm:ss.zzz");
            // The TZ value puts the child 9 hours ahead of UTC. Relabelling the stamp as UTC keeps
            // its digits, so it can be compared with UTC now plus 9 hours: a crash at 20:00 UTC is
            // logged as 05:00, and both sides then read 05:00.
            stamp.setTimeSpec(Qt::UTC);
            const qint64 skew = stamp.secsTo(QDateTime::currentDateTimeUtc().addSecs(9 * 3600));
            // A negative skew would be a stamp in the future. The upper limit of 300 seconds
            // leaves time for a slow run but catches an error of whole hours.
            QVERIFY2(skew >= 0 && skew < 300, qPrintable(m.captured()));
        }
        if (how == "terminate")   // the runtime's own message is kept
            QVERIFY2(r.err.contains("nobody catches this"), r.err.constData());
    }

    // A crash among other threads: the dump holds each one's registers, stack and name,
    // also of a thread that blocks every signal (its stack and instruction pointer from
    // the kernel), and the log names them all and shows the faulting thread's frames.
    void everyThreadInDumpAndLog()
    {
        const QString cwd = QDir::current().absoluteFilePath("run-sleepers");
        QVERIFY(QDir().mkpath(cwd));
        const Run r = runChild("sleepers", QStringLiteral("CrashDump"), "path", cwd);
        QCOMPARE(r.exitStatus, int(QProcess::CrashExit));
        QCOMPARE(r.exitCode, SIGSEGV);
        QHash<QString, quint32> sleepers;   // name -> tid
        // These lines have the form "sleeper:name:tid".
        for (const QByteArray &line : r.out.split('\n'))
            if (line.startsWith("sleeper:"))
                sleepers.insert(QString::fromLatin1(line.split(':').at(1)), line.split(':').at(2).toUInt());
        QCOMPARE(sleepers.size(), 3);

        // The folder is shared with the other tests, so the dump is found by the path the child
        // printed and not by listing.
        QFile f(valueAfter(r.out, "armed:"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        DumpReader dump;
        dump.bytes = f.readAll();
        QVERIFY(dump.parse());
        QVERIFY(dump.streams.contains(crashdump::kStreamThreadNames));
        QHash<quint32, QString> names;
        const quint32 namesAt = dump.streams[crashdump::kStreamThreadNames].rva;
        // Entries are 12 bytes without padding: the thread id at 0 and a 64-bit rva of the name at
        // 4. The third entry thus starts at namesAt + 4 + 24.
        for (quint32 i = 0; i < dump.u32(namesAt); ++i)
            names.insert(dump.u32(namesAt + 4 + i * 12), dump.string(quint32(dump.u64(namesAt + 4 + i * 12 + 4))));
        const quint32 threads = dump.streams[crashdump::kStreamThreadList].rva;
        const quint32 count = dump.u32(threads);
        // Three sleepers and the thread that crashes.
        QCOMPARE(count, 4u);
        QCOMPARE(QString::number(dump.u32(threads + 4)), valueAfter(r.out, "tid:"));
        // Linux keeps at most 15 characters of a thread name, and this one has exactly 15, so it
        // arrives whole.
        QCOMPARE(names.value(dump.u32(threads + 4)), QStringLiteral("kvo_crash_child"));
        int seen = 0;
        for (quint32 i = 0; i < count; ++i) {
            const qint64 entry = threads + 4 + qint64(i) * crashdump::kThreadSize;
            const quint32 tid = dump.u32(entry);
            const quint64 stackStart = dump.u64(entry + 24);
            // The stack's size is at 32 and its rva at 36; the context follows in the same form at
            // 40.
            const DumpReader::Location stack = dump.location(entry + 32);
            const DumpReader::Location ctx = dump.location(entry + 40);
            QVERIFY(dump.inside(stack.rva, stack.size) && dump.inside(ctx.rva, ctx.size));
            // key() gives an empty string for an id that is not a sleeper's, which is so for the
            // faulting thread.
            if (sleepers.key(tid).isEmpty())
                continue;
            ++seen;
            QCOMPARE(names.value(tid), sleepers.key(tid));
#if defined(__x86_64__)
            // Its registers lie on its own stack, which the dump holds.
            const quint64 rsp = dump.u64(ctx.rva + 152);
            const quint64 rip = dump.u64(ctx.rva + 248);
            QVERIFY2(stack.size > 0 && rsp >= stackStart && rsp < stackStart + stack.size, qPrintable(names.value(tid)));
            QVERIFY2(rip != 0, qPrintable(names.value(tid)));
#endif
        }
        // Without this count the test would pass if no entry matched a sleeper, as the loop skips
        // such entries.
        QCOMPARE(seen, 3);
        QVERIFY(!dump.bad);

        // The log: the faulting thread, every thread by name, and the frames down to the
        // crashing function with its file and line.
        QFile logFile(cwd + "/log.txt");
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QString text = QString::fromLocal8Bit(logFile.readAll());
        QVERIFY2(text.contains(QStringLiteral("crash: signal 11 on thread %1 \"kvo_crash_child\"; 4 threads:")
                                   .arg(valueAfter(r.out, "tid:"))),
                 qPrintable(text));
        for (auto it = sleepers.cbegin(); it != sleepers.cend(); ++it)
            QVERIFY2(text.contains(QStringLiteral(" %1 \"%2\"").arg(it.value()).arg(it.key())), qPrintable(text));
        // The top frame must lie in the child's own program, written as module plus offset.
        QVERIFY2(QRegularExpression(QStringLiteral("\n    #0 0x[0-9a-f]+ kvo_crash_child\\+0x[0-9a-f]+ "))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
        // Function names and line numbers are expected only where addr2line is installed.
        // Elsewhere the raw frame above is all that is asked.
        if (!QStandardPaths::findExecutable(QStringLiteral("addr2line")).isEmpty()) {
            QVERIFY2(text.contains(QLatin1String("crash(char const*)")), qPrintable(text));
            QVERIFY2(text.contains(QLatin1String("crash_child.cpp:")), qPrintable(text));
            QVERIFY2(text.contains(QLatin1String("main at ")), qPrintable(text));
        }
    }

    // The folder vanished before the crash: the failure is logged, nothing is left
    // behind and the process still dies of its signal.
    void dumpFolderGoneAtCrash()
    {
        const QString cwd = QDir::current().absoluteFilePath("run-gone");
        QVERIFY(QDir().mkpath(cwd));
        const QString folder = QDir::current().absoluteFilePath("gone/dumps");
        const Run r = runChild("gone", folder, "path", cwd);

        QCOMPARE(r.exitStatus, int(QProcess::CrashExit));
        QCOMPARE(r.exitCode, SIGSEGV);
        const QString armed = valueAfter(r.out, "armed:");
        // The path was fixed under this folder while the program still ran, and the check below
        // finds the folder gone, so it was not made anew for the crash either.
        QVERIFY(armed.startsWith(folder + "/"));
        QVERIFY(!QFileInfo::exists(folder));
        QFile logFile(cwd + "/log.txt");
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QByteArray text = logFile.readAll();
        QVERIFY2(text.contains(" :Failed to write minidump, dump path: " + QFile::encodeName(armed.chopped(4)) + "\n"),
                 text.constData());
    }

    // A file where the folder should be: no handler, a debug line, start-up goes on and
    // the crash is the plain one.
    void unmakeableFolder()
    {
        const QString cwd = QDir::current().absoluteFilePath("run-blocked");
        QVERIFY(QDir().mkpath(cwd));
        // A relative dump folder is resolved beside the program, so this case needs a program
        // folder of its own; the obstacle would otherwise spoil m_prog for the other tests.
        const QString blocked = m_prog + "/blocked";
        QVERIFY(QDir().mkpath(blocked));
        const QString child = blocked + "/kvo_crash_child";
        QFile::remove(child);
        QVERIFY(QFile::copy(m_child, child));
        // Opening for writing creates an empty regular file under the very name the dump folder
        // would need.
        QFile file(blocked + "/CrashDump");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        // runChild() starts whatever m_child names. It is put back before the first check, because
        // a failing check returns from the function and would leave later tests with the blocked
        // copy.
        QString saved = m_child;
        m_child = child;
        const Run r = runChild("segv", "CrashDump", "path", cwd);
        m_child = saved;

        QCOMPARE(r.exitStatus, int(QProcess::CrashExit));
        QCOMPARE(r.exitCode, SIGSEGV);
        QVERIFY2(r.err.contains("Failed to set dump path which not exists: "
                                + QFile::encodeName(blocked + "/CrashDump")),
                 r.err.constData());
        QCOMPARE(valueAfter(r.out, "armed:"), QString());
        QVERIFY(r.out.contains("tid:"));   // went on after the failure
        QVERIFY(QFileInfo(blocked + "/CrashDump").isFile());
        // Searches everything below the test's folder. Dumps of other tests may turn up, so only
        // those under this program folder or working folder count as wrong.
        QDirIterator it(QDir::currentPath(), {"*.dmp"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString found = it.next();
            QVERIFY2(!found.startsWith(blocked) && !found.startsWith(cwd), qPrintable(found));
        }
        QFile logFile(cwd + "/log.txt");
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        // The complaint about the folder goes to standard error; the log must not mention a dump
        // at all.
        QVERIFY(!logFile.readAll().contains("minidump"));
    }
};

QTEST_GUILESS_MAIN(TestCrash)
#include "tst_crash.moc"
