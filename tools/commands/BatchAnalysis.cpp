/*
 * Expands arguments into a list of WAV files and analyses them on several threads, handing the
 * results back in list order. Workers draw file numbers from a shared counter and store each
 * record under a mutex, together with a finished flag and the bytes done. The calling thread waits
 * on that state, passes on each record whose predecessors are done, and draws the progress. A file
 * that fails becomes a record with an error text, so the run continues.
 */
#include "BatchAnalysis.hpp"

#include "InputFile.hpp"
#include "Options.hpp"
#include "ToolEditor.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace velmora::tool
{

namespace
{

namespace fs = std::filesystem;

// How often the calling thread redraws the progress while it waits for the workers.
constexpr auto kProgressTick = std::chrono::milliseconds(100);

// The case is folded first, so "Take.WAV" counts as well.
bool hasWavExtension(const fs::path& path)
{
    std::string extension = path.extension().u8string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".wav";
}

// An unreadable size counts as 0 here and in totalBytes alike, so it does not hold the progress
// back.
uint64_t sizeOf(const std::string& path)
{
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    return error ? 0 : uint64_t(size);
}

FileRecord analyzeOne(const std::string& path, const BatchOptions& options)
{
    FileRecord record;
    record.path = path;
    try
    {
        const std::unique_ptr<WavStream> stream = openInput(path);
        uint64_t frames = stream->frames();
        if (options.seconds > 0.0)
            frames = uint64_t(
                std::min(double(frames), std::floor(options.seconds * stream->sampleRate())));
        const int mode = options.mode != 0 ? options.mode : int(stream->channels());
        record.snapshot = analyzeStream(*stream, path, mode, 0, frames, nullptr, &record.loudness);
        record.verdicts = judge(record.loudness, options.targets);
        std::array<float, kParameterCount> parameters = defaultParameterValues();
        parameters[kParamRole] = static_cast<float>(options.role);
        ToolEditor editor(record.snapshot, parameters);
        editor.workflow().suggestFixes();
        record.editor = editor.state();
    }
    catch (const std::exception& error)
    {
        // An exception leaving a thread would end the program, so it is kept as text in the
        // record.
        record.error = error.what();
    }
    return record;
}

} // namespace

bool FileRecord::hasHighFinding() const
{
    const DiagnosisResult& d = editor.diagnosis;
    for (uint32_t row = 0; row < d.count; ++row)
        if (d.findings[row].confidence == Confidence::High)
            return true;
    return false;
}

bool isFolderArgument(const std::string& argument)
{
    std::error_code error;
    const fs::path path = fs::u8path(argument);
    // A folder whose name ends in .wav is treated as a file.
    return fs::is_directory(path, error) && !hasWavExtension(path);
}

std::vector<std::string> collectInputFiles(const std::vector<std::string>& arguments)
{
    std::vector<std::string> files;
    for (const std::string& argument : arguments)
    {
        std::error_code error;
        if (!isFolderArgument(argument))
        {
            files.push_back(argument);
            continue;
        }
        std::vector<std::string> found;
        fs::recursive_directory_iterator it(fs::u8path(argument),
                                            fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error))
            if (hasWavExtension(it->path()) && !fs::is_directory(it->path()))
                found.push_back(it->path().u8string());
        if (error)
            throw CommandError("cannot list the folder '" + argument + "': " + error.message());
        // Directory order is unspecified, so each folder's files are sorted; the arguments keep
        // their own order, and duplicates stay.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

uint64_t totalBytes(const std::vector<std::string>& paths)
{
    uint64_t total = 0;
    for (const std::string& path : paths)
        total += sizeOf(path);
    return total;
}

bool anyLongerThan(const std::vector<std::string>& paths, double seconds)
{
    for (const std::string& path : paths)
    {
        try
        {
            // The search stops at the first file that is long enough.
            if (WavStream(path, kUnlimitedWav).seconds() > seconds)
                return true;
        }
        catch (const WavError&)
        {
            // Reported when the file's turn comes.
        }
    }
    return false;
}

std::vector<FileRecord> analyzeFiles(const std::vector<std::string>& paths,
                                     const BatchOptions& options,
                                     const std::function<void(const FileRecord&)>& ready,
                                     ProgressBar& progress)
{
    const size_t count = paths.size();
    std::vector<FileRecord> records(count);
    std::vector<char> finished(count, 0);
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<size_t> nextFile{0};
    uint64_t bytesDone = 0; // guarded by mutex

    const auto work = [&]
    {
        // The atomic increment gives each index to one worker only; a worker stops when its number
        // reaches count.
        for (size_t i = nextFile++; i < count; i = nextFile++)
        {
            FileRecord record = analyzeOne(paths[i], options);
            const uint64_t bytes = sizeOf(paths[i]);
            const std::lock_guard<std::mutex> lock(mutex);
            records[i] = std::move(record);
            finished[i] = 1;
            bytesDone += bytes;
            changed.notify_one();
        }
    };
    // Eight jobs for three files start three threads.
    const unsigned threads = unsigned(std::max<size_t>(1, std::min<size_t>(options.jobs, count)));
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back(work);

    // The calling thread hands the records out in order and keeps the progress drawn.
    size_t handed = 0;
    std::unique_lock<std::mutex> lock(mutex);
    while (handed < count)
    {
        // The wait ends on a notification or after the tick, and the flags are checked again
        // either way, so a missed notification costs at most one tick.
        changed.wait_for(lock, kProgressTick);
        const uint64_t done = bytesDone;
        while (handed < count && finished[handed])
        {
            // The callback prints, so the lock is released to let workers store results meanwhile.
            // The record can be read without it, because no worker touches a finished one again.
            lock.unlock();
            progress.clear();
            ready(records[handed]);
            lock.lock();
            ++handed;
        }
        lock.unlock();
        progress.update(done);
        lock.lock();
    }
    lock.unlock();
    // The workers use this function's local variables, so they must end before it returns.
    for (std::thread& worker : workers)
        worker.join();
    progress.finish();
    return records;
}

} // namespace velmora::tool
