#pragma once

#include "domain/message_error.h"
#include "domain/upload_job.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace loftbay {

// A job another process (a window or loftbay-cli) is running: the store refused to save it as running here,
// and saved nothing.
class JobRunningElsewhere : public MessageError {
public:
    using MessageError::MessageError;
};

// Where upload jobs are kept between runs. The engine saves its job after every acknowledged chunk and the
// dashboard lists, re-queues and discards jobs; both hold the store through this interface.
class JobStore {
public:
    virtual ~JobStore() = default;

    // A fresh list of every job, oldest createdAt first (jobs created at the same moment in no set order).
    virtual QCoro::Task<QList<UploadJob>> all() = 0;
    // Stores the job under its id: replaces the job with that id where it stands, or adds it at the end.
    // Throws JobRunningElsewhere, storing nothing, for a job saved as running (or queued, to run next) that
    // another process runs.
    virtual QCoro::Task<> upsert(UploadJob job) = 0;
    // Removes the job with that id if there is one. ("delete" is taken by the language.)
    virtual QCoro::Task<> remove(QString id) = 0;
};

} // namespace loftbay
