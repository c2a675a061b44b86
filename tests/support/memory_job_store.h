#pragma once

#include "domain/job_store.h"

#include <QList>
#include <QSet>

namespace loftbay::test {

// A job store in memory that remembers every write, for tests that look at what was saved and when.
class MemoryJobStore : public JobStore {
public:
    QList<UploadJob> jobs;
    int writes = 0;
    // Jobs another process runs: saving one as running or queued is refused, as the job file's store does.
    QSet<QString> runningElsewhere;

    QCoro::Task<QList<UploadJob>> all() override {
        QList<UploadJob> copy = jobs;
        co_return copy;
    }
    QCoro::Task<> upsert(UploadJob job) override {
        if (runningElsewhere.contains(job.id) && (job.status == JobStatus::running || job.status == JobStatus::queued))
            throw JobRunningElsewhere(job.originalName + QStringLiteral(" is being uploaded elsewhere"));
        ++writes;
        for (auto& existing : jobs) {
            if (existing.id == job.id) {
                existing = job;
                co_return;
            }
        }
        jobs.append(job);
    }
    QCoro::Task<> remove(QString id) override {
        jobs.removeIf([&](const UploadJob& job) { return job.id == id; });
        co_return;
    }

    std::optional<UploadJob> find(const QString& id) const {
        for (const auto& job : jobs)
            if (job.id == id)
                return job;
        return std::nullopt;
    }
};

} // namespace loftbay::test
