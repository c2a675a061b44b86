/*
 * Lets a test play the portal: an operation called on the fake hands its arguments to the
 * std::function the test assigned for it, and ends as the task from that function ends, with its
 * value or its exception. These calls go through call(), which turns an unassigned function into
 * an error. initAt and resumeAt differ: they note the target and then run the base class's own
 * code, whose calls to selectPath, init and resumeUpload come back to the fakes. A test of those
 * needs onSelectPath set as well as onInit or onResumeUpload.
 */
#pragma once

#include "domain/portal_api.h"
#include "domain/portal_errors.h"

#include <functional>

namespace loftbay::test {

// A PortalApi whose operations do what the test puts into the matching `on...` member. An operation the
// test left empty fails with FatalError "not faked", so a test notices calls it did not expect.
class FakePortalApi : public PortalApi {
public:
    // Starts out empty, which is what call() tests for. A lambda's captures live inside its Fn, so
    // don't replace a handler while a coroutine it started is still suspended: the captures would
    // go away under it.
    template <typename T> using Fn = std::function<T>;

    Fn<QCoro::Task<Listing>(QString, bool)> onList;
    Fn<QCoro::Task<>(QString, QString, bool)> onDeleteFile;
    Fn<QCoro::Task<std::optional<QString>>(QString, QString, bool, QString)> onRename;
    Fn<QCoro::Task<bool>(QString, QString, bool)> onArchiveMove;
    // Three strings in a row, so the compiler can't catch a mix-up: createFolder passes the
    // folder's name, then its parent, then the root path.
    Fn<QCoro::Task<>(QString, QString, QString)> onCreateFolder;
    Fn<QCoro::Task<>(QString, QString, QString)> onRenameFolder;
    Fn<QCoro::Task<>(QString, QString)> onDeleteFolder;
    Fn<QCoro::Task<Activity>(QString)> onActivity;
    Fn<QCoro::Task<>(QString)> onSelectTenant;
    Fn<QCoro::Task<>(bool)> onSaveDarkMode;
    Fn<QCoro::Task<>(std::optional<QString>, std::optional<QString>)> onUpdateProfile;
    Fn<QCoro::Task<>(QString)> onDeleteAccount;
    Fn<QCoro::Task<InitResult>(QString, qint64, qint64, int, std::optional<QString>, QString)> onInit;
    // Nothing in the fake acts on the progress callback, the cancel gate or the timeout; they have
    // an effect only if the test's function uses them.
    Fn<QCoro::Task<ChunkAck>(QString, ByteRange, qint64, int, QString, std::function<void(qint64)>, Gate*,
                             std::chrono::milliseconds)>
        onSendChunk;
    Fn<QCoro::Task<UploadStatus>(QString)> onStatus;
    Fn<QCoro::Task<ResumeInfo>(QString)> onResumeUpload;
    Fn<QCoro::Task<QList<ServerResumable>>()> onGetResumable;
    Fn<QCoro::Task<qint64>(QString)> onStop;
    Fn<QCoro::Task<>(QString, QString, HeartbeatMetrics)> onHeartbeat;
    Fn<QCoro::Task<>(QString)> onSelectPath;
    Fn<QCoro::Task<>()> onRefreshAuth;

    QCoro::Task<Listing> list(QString folder, bool archive = false) override {
        co_return co_await call(onList, folder, archive);
    }
    QCoro::Task<> deleteFile(QString id, QString folder, bool archive = false) override {
        // There is no value to return, but the await still matters: it holds this task open until
        // the handler's task ends and carries that task's exception to the caller.
        co_await call(onDeleteFile, id, folder, archive);
    }
    QCoro::Task<std::optional<QString>> rename(QString id, QString newName, bool archive, QString folder) override {
        co_return co_await call(onRename, id, newName, archive, folder);
    }
    QCoro::Task<bool> archiveMove(QString id, QString folder, bool archive) override {
        co_return co_await call(onArchiveMove, id, folder, archive);
    }
    QCoro::Task<> createFolder(QString folderName, QString parentFolder, QString rootPath) override {
        co_await call(onCreateFolder, folderName, parentFolder, rootPath);
    }
    QCoro::Task<> renameFolder(QString folderPath, QString newName, QString parentFolder) override {
        co_await call(onRenameFolder, folderPath, newName, parentFolder);
    }
    QCoro::Task<> deleteFolder(QString folderPath, QString parentFolder) override {
        co_await call(onDeleteFolder, folderPath, parentFolder);
    }
    QCoro::Task<Activity> activity(QString folder) override { co_return co_await call(onActivity, folder); }
    QCoro::Task<> selectTenant(QString tenantId) override { co_await call(onSelectTenant, tenantId); }
    QCoro::Task<> saveDarkMode(bool darkMode) override { co_await call(onSaveDarkMode, darkMode); }
    QCoro::Task<> updateProfile(std::optional<QString> newPassword, std::optional<QString> phone) override {
        co_await call(onUpdateProfile, newPassword, phone);
    }
    QCoro::Task<> deleteAccount(QString password) override { co_await call(onDeleteAccount, password); }
    QCoro::Task<InitResult> init(QString name, qint64 size, qint64 chunkSize, int concurrency,
                                 std::optional<QString> companyId, QString folder) override {
        co_return co_await call(onInit, name, size, chunkSize, concurrency, companyId, folder);
    }
    QCoro::Task<ChunkAck> sendChunk(QString storedName, ByteRange range, qint64 totalSize, int workerId,
                                    QString filePath, std::function<void(qint64 cumulative)> onSent, Gate* cancel,
                                    std::chrono::milliseconds timeout) override {
        co_return co_await call(onSendChunk, storedName, range, totalSize, workerId, filePath, onSent, cancel, timeout);
    }
    QCoro::Task<UploadStatus> status(QString storedName) override { co_return co_await call(onStatus, storedName); }
    QCoro::Task<ResumeInfo> resumeUpload(QString storedName) override {
        co_return co_await call(onResumeUpload, storedName);
    }
    QCoro::Task<QList<ServerResumable>> getResumable() override { co_return co_await call(onGetResumable); }
    QCoro::Task<qint64> stop(QString storedName) override { co_return co_await call(onStop, storedName); }
    QCoro::Task<> heartbeat(QString storedName, QString uploadId, HeartbeatMetrics metrics) override {
        co_await call(onHeartbeat, storedName, uploadId, metrics);
    }
    QCoro::Task<> selectPath(QString relativePath) override { co_await call(onSelectPath, relativePath); }
    // Where uploads were opened or reopened, in order; then the interface's own selectPath and init or
    // resumeUpload run.
    QList<UploadTarget> targets;
    QCoro::Task<InitResult> initAt(UploadTarget target, QString name, qint64 size, qint64 chunkSize, int concurrency,
                                   std::optional<QString> companyId, QString folder) override {
        // Noted before the await, so the target stays in the list even when selecting the path or
        // opening the upload then fails.
        targets.append(target);
        // The qualified name calls the base version directly; a plain initAt would come back to
        // this override and recurse without end.
        co_return co_await PortalApi::initAt(target, name, size, chunkSize, concurrency, companyId, folder);
    }
    QCoro::Task<ResumeInfo> resumeAt(UploadTarget target, QString storedName) override {
        targets.append(target);
        co_return co_await PortalApi::resumeAt(target, storedName);
    }
    QCoro::Task<> refreshAuth() override { co_await call(onRefreshAuth); }

private:
    // Runs the fake. Called inside the operation's coroutine, so a missing fake fails the returned task, as a
    // real call would.
    template <typename R, typename... Params, typename... Args>
    static R call(const Fn<R(Params...)>& fake, Args&&... args) {
        // Without this check an empty std::function would throw std::bad_function_call, which
        // doesn't tell the test what went wrong.
        if (!fake)
            throw FatalError(QStringLiteral("not faked"));
        // The handler's parameters are values, so it gets copies and may keep using them after a
        // suspension.
        return fake(std::forward<Args>(args)...);
    }
};

} // namespace loftbay::test
