#pragma once

#include "domain/upload_job.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace loftbay {

// Where upload jobs are kept between runs. The engine saves its job after every acknowledged chunk and the
// dashboard lists, re-queues and discards jobs; both hold the store through this interface.
class JobStore {
public:
    virtual ~JobStore() = default;

    // A fresh list of every job, oldest createdAt first (jobs created at the same moment in no set order).
    virtual QCoro::Task<QList<UploadJob>> all() = 0;
    // Stores the job under its id: replaces the job with that id where it stands, or adds it at the end.
    virtual QCoro::Task<> upsert(UploadJob job) = 0;
    // Removes the job with that id if there is one. ("delete" is taken by the language.)
    virtual QCoro::Task<> remove(QString id) = 0;
};

} // namespace loftbay
