#pragma once

// quorvane-survey run to its end on an agent's store, and its JSON read with Qt's parser.
// For test targets that define QUORVANE_SURVEY and link Qt6::Core.

#include "AgentFixture.h"
#include "Process.h"
#include "program/AgentEnvironment.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qv::test {

struct SurveyRun {
    int status = -1; // -1000: it did not end in time
    std::vector<std::string> lines;
    std::string text() const
    {
        std::string out;
        for (const std::string& l : lines)
            out += l + "\n";
        return out;
    }
};

inline SurveyRun survey(const AgentStore& store, const std::vector<std::string>& arguments,
                        std::chrono::milliseconds timeout)
{
    Process p(QUORVANE_SURVEY, arguments, environment(store));
    SurveyRun run;
    run.status = p.wait(timeout).value_or(-1000);
    run.lines = p.lines();
    return run;
}

// The run's output as one JSON object; a test failure when it is not one.
inline QJsonObject parsed(const SurveyRun& run)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(run.text()), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << run.text();
    return doc.object();
}

} // namespace qv::test
