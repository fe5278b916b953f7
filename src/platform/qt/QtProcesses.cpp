/*
 * Runs other programs through QProcess, either waiting for the exit code or leaving them on their
 * own; arguments go as a list with no shell between, so "a b" stays one argument.
 */
#include "platform/qt/QtProcesses.h"

#include <QProcess>
#include <QStringList>

namespace nocturo {
namespace {

QStringList qtList(const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& argument : arguments) list.append(QString::fromStdString(argument));
    return list;
}

}  // namespace

int QtProcesses::run(const std::string& path, const std::vector<std::string>& arguments) {
    QProcess process;
    process.setProgram(QString::fromStdString(path));
    process.setArguments(qtList(arguments));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        return -1;
    process.waitForFinished(-1);
    // A crash has no usable exit code and gives -1, while a normal exit with 3 gives 3.
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

bool QtProcesses::startDetached(const std::string& path,
                                const std::vector<std::string>& arguments) {
    QProcess process;
    process.setProgram(QString::fromStdString(path));
    process.setArguments(qtList(arguments));
    process.setStandardInputFile(QProcess::nullDevice());
    // True means only that the program started, not how it ended.
    return process.startDetached();
}

}  // namespace nocturo
