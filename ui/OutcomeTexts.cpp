#include "OutcomeTexts.h"

#include <QFile>

namespace velmora::ui {

namespace {

// Paths come as raw bytes in the system's file name encoding, so they are decoded as file names,
// unlike the error texts.
QString fromNative(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

QString reasonText(int error) {
    return QString::fromStdString(files::errorText(error));
}

QString kindText(files::FileKind kind) {
    switch (kind) {
    case files::FileKind::Directory:
        return QStringLiteral("文件夹");
    case files::FileKind::CharacterDevice:
        return QStringLiteral("字符设备");
    case files::FileKind::BlockDevice:
        return QStringLiteral("块设备");
    case files::FileKind::Fifo:
        return QStringLiteral("管道 (FIFO)");
    case files::FileKind::Socket:
        return QStringLiteral("套接字");
    // These two have no word of their own and take the general one below. With no default label,
    // the compiler can warn when a new kind is left out.
    case files::FileKind::Regular:
    case files::FileKind::Other:
        break;
    }
    return QStringLiteral("特殊文件");
}

QString unsafePathText(const files::FileOutcome& outcome) {
    // Both values go in with one arg() call, so a path that itself contains "%2" stays as it is;
    // with chained calls the second would be put into the first.
    return QStringLiteral("符号链接 \"%1\" 经过的文件夹 \"%2\" 可被其他用户修改")
        .arg(fromNative(outcome.link), fromNative(outcome.folder));
}

// Where what a failure left is: a copy of the old content, the record of the save cut short
// (whose old content the next read or save puts back), or a record that could not be trusted.
QString leftWhereText(const files::FileOutcome& outcome) {
    if (!outcome.safetyCopy.empty())
        return QStringLiteral("原来的内容保存在 \"%1\"").arg(fromNative(outcome.safetyCopy));
    if (!outcome.recordKept.empty())
        return QStringLiteral("原来的内容仍在保存记录 \"%1\" 中, 下次读取或保存时会再试着放回")
            .arg(fromNative(outcome.recordKept));
    if (!outcome.recordSetAside.empty())
        return QStringLiteral("无法核对的保存记录已移到 \"%1\"")
            .arg(fromNative(outcome.recordSetAside));
    return {};
}

QString failedText(const files::FileOutcome& saved, const QString& path) {
    const QString where = saved.failedPath.empty() ? path : fromNative(saved.failedPath);
    if (saved.protectedBySecurity)
        return QStringLiteral("Hosts文件 \"%1\" 可能受到安全软件的保护, 无法保存: %2")
            .arg(where, reasonText(saved.error));
    // The hosts file is named as the one not saved, whatever file or folder the error is about
    // (the save's record, say).
    const QString reason = where == path
                               ? reasonText(saved.error)
                               : QStringLiteral("\"%1\": %2").arg(where, reasonText(saved.error));
    QString text = QStringLiteral("无法保存文件 \"%1\": %2").arg(path, reason);
    if (!saved.attribute.empty())
        text = QStringLiteral("无法保存文件 \"%1\": 新文件无法保留扩展属性 %2 (%3)")
                   .arg(path, QString::fromStdString(saved.attribute), reason);
    if (const QString left = leftWhereText(saved); !left.isEmpty())
        text += QStringLiteral(". ") + left;
    return text;
}

QString helperNotStartedText(const files::FileOutcome& outcome) {
    if (outcome.failedPath.empty())
        return QStringLiteral("无法启动保存助手: %1").arg(reasonText(outcome.error));
    return QStringLiteral("无法启动保存助手 \"%1\": %2")
        .arg(fromNative(outcome.failedPath), reasonText(outcome.error));
}

} // namespace

QString restoredText(const QString& path) {
    return QStringLiteral("上次保存Hosts文件 \"%1\" 时被中断, 已恢复为保存前的内容.").arg(path);
}

QString earlierSaveText(const files::FileOutcome& outcome, const QString& path) {
    // Kept copies are looked at first: they mean that another program changed the file after the
    // interruption, so it was left alone and the user has to choose between the contents.
    if (!outcome.keptOld.empty() || !outcome.keptNew.empty())
        return QStringLiteral(
                   "Hosts文件 \"%1\" 在一次被中断的保存之后被其他程序修改过, Velmora没有改动它. "
                   "那次保存之前和之后的内容分别保存在 \"%2\" 和 \"%3\".")
            .arg(path, fromNative(outcome.keptOld), fromNative(outcome.keptNew));
    if (outcome.restored)
        return restoredText(path);
    return {};
}

QString interruptedSaveQuestion(const QString& path) {
    return QStringLiteral("上次以管理员权限保存Hosts文件 \"%1\" 时被中断, 文件可能只写了一半. "
                          "现在完成那次保存吗? 需要输入管理员密码.")
        .arg(path);
}

QString finishFailureText(const files::FileOutcome& finished, const QString& path) {
    QString why;
    switch (finished.status) {
    case files::FileStatus::Declined:
        why = QStringLiteral("没有获得管理员权限");
        break;
    case files::FileStatus::NotStarted:
        why = helperNotStartedText(finished);
        break;
    case files::FileStatus::NotRegular:
        why = QStringLiteral("它不是普通文件, 而是%1").arg(kindText(finished.kind));
        break;
    case files::FileStatus::UnsafePath:
        why = unsafePathText(finished);
        break;
    default:
        why = finished.failedPath.empty() || fromNative(finished.failedPath) == path
                  ? reasonText(finished.error)
                  : QStringLiteral("\"%1\": %2")
                        .arg(fromNative(finished.failedPath), reasonText(finished.error));
        if (const QString left = leftWhereText(finished); !left.isEmpty())
            why += QStringLiteral(", ") + left;
        break;
    }
    return QStringLiteral("上次被中断的保存没有完成 (%1), Hosts文件 \"%2\" 没有读取")
        .arg(why, path);
}

QString formatErrorText(core::HostsFormatError::Kind kind, std::size_t line) {
    switch (kind) {
    case core::HostsFormatError::Kind::OddUtf16:
        return QStringLiteral("Hosts文件是UTF-16编码, 但字节数为奇数, 最后一个字节不完整");
    case core::HostsFormatError::Kind::TooLarge:
        return QStringLiteral("Hosts文件过大");
    case core::HostsFormatError::Kind::CannotEncode:
        break;
    }
    return QStringLiteral("第%1行含有无法按文件编码保存的字符").arg(line + 1);
}

QString notReadWholeReason(const document::LoadOutcome& load) {
    switch (load.status) {
    case document::LoadStatus::NotRead:
    case document::LoadStatus::Read:
    case document::LoadStatus::Missing:
        break;
    case document::LoadStatus::Undecodable:
        return formatErrorText(load.formatError);
    case document::LoadStatus::Failed:
        if (load.file.status == files::FileStatus::NotRegular)
            return QStringLiteral("它不是普通文件, 而是%1").arg(kindText(load.file.kind));
        if (load.file.status == files::FileStatus::UnsafePath)
            return unsafePathText(load.file);
        // A journal that could not be carried out, or a backup that could not be put back:
        // where the content it keeps is now.
        if (const QString left = leftWhereText(load.file); !left.isEmpty())
            return reasonText(load.file.error) + QStringLiteral(", ") + left;
        return reasonText(load.file.error);
    case document::LoadStatus::Interrupted:
        return QStringLiteral("上次以管理员权限保存时被中断, 文件可能只写了一半");
    }
    return QStringLiteral("尚未读取");
}

QString saveFailureText(const document::SaveOutcome& saved, const document::LoadOutcome& lastLoad,
                        const QString& path) {
    // Saving what was never read whole would destroy the rest of the file.
    if (saved.notReadWhole) {
        QString text =
            QStringLiteral(
                "Hosts文件 \"%1\" 没有完整读取 (%2), 为免覆盖其中未读到的内容, 不予保存.")
                .arg(path, notReadWholeReason(lastLoad));
        // The question is asked at every load, so the way out is to start again.
        if (lastLoad.status == document::LoadStatus::Interrupted)
            text += QStringLiteral(" 重新启动Velmora即可完成那次被中断的保存");
        return text;
    }
    const files::FileOutcome& file = saved.file;
    switch (file.status) {
    case files::FileStatus::Done:
        return {};
    case files::FileStatus::Changed:
        // Read again whole, the other program's lines show; else why not, and the way out.
        if (lastLoad.status != document::LoadStatus::Read &&
            lastLoad.status != document::LoadStatus::Missing)
            return QStringLiteral("Hosts文件 \"%1\" 已被其他程序修改, 没有保存, 重新读取也没有成功 "
                                  "(%2). 重新启动Velmora即可再次读取")
                .arg(path, notReadWholeReason(lastLoad));
        return QStringLiteral(
                   "Hosts文件 \"%1\" 已被其他程序修改, 已重新读取, 没有保存. 请重新操作.")
            .arg(path);
    case files::FileStatus::NotRegular:
        return QStringLiteral("Hosts文件 \"%1\" 不是普通文件, 而是%2, 不予保存.")
            .arg(path, kindText(file.kind));
    case files::FileStatus::UnsafePath:
        return QStringLiteral("Hosts文件 \"%1\" 的%2, 不予保存.").arg(path, unsafePathText(file));
    case files::FileStatus::NotVerified:
        return QStringLiteral("文件 \"%1\" 保存后的内容与应写入的不一致, 可能被其他程序改动或拦截.")
            .arg(path);
    case files::FileStatus::Declined:
        return QStringLiteral("没有获得管理员权限, Hosts文件 \"%1\" 没有保存.").arg(path);
    case files::FileStatus::NotStarted:
        // Not the user's refusal: the helper that saves with the rights could not run.
        return QStringLiteral("%1. Hosts文件 \"%2\" 没有保存.")
            .arg(helperNotStartedText(file), path);
    case files::FileStatus::Missing:
    case files::FileStatus::Failed:
    case files::FileStatus::Interrupted:
        break;
    }
    return failedText(file, path);
}

} // namespace velmora::ui
