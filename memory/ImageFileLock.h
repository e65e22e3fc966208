#pragma once

namespace vadarovozu {

/// The advisory locks through which the images of every process that maps one kept file agree on its length.
///
/// Each image holds a shared lock on the file while it maps it, and the length of the file changes only under an
/// exclusive lock that no mapping shares, so that no image ever finds its file cut or grown under it. Setting up an
/// image, from looking at the length to holding the shared lock, is done by one image of the file at a time.
///
/// The locks belong to the open file, not to the process, so that two images of one process see each other as two
/// processes would, and they go when the descriptor is closed. Where the file system keeps no locks, nothing is held
/// and every question is answered yes, as if no other image were there.
class ImageFileLock {
public:
    /// Waits until no other image of the file is being set up, and then sets this one up.
    explicit ImageFileLock(int fd);
    ImageFileLock(const ImageFileLock&) = delete;
    ImageFileLock& operator=(const ImageFileLock&) = delete;
    /// Ends the setup. The lock of the mapping stays for as long as the descriptor is open.
    ~ImageFileLock();

    /// Whether no other image maps the file, so that its length may change. Holds the mapping exclusively if so.
    bool mapsAlone() const;
    /// Holds the mapping shared with the other images of the file.
    void mapShared() const;

private:
    int m_fd;
};

}  // namespace vadarovozu
