#pragma once
// The private office's profile, made ready before the office starts on it.
//
// A profile the office has not seen before costs it about a second at every
// start: it runs its graphics render tests whenever the profile holds no
// record of the office's version, and only a document window writes that
// record, never a headless office. A brand-new profile costs it more: the
// office fills it and then starts itself once more. So every profile gets
// the version record, and the user's first office of a session fills a
// profile once, by itself, that is kept unused as the seed: later offices
// start on copies of it.

#include <QByteArray>
#include <QString>

namespace calc::profile {

// The office's version as its configuration states it ("7.4"), read from
// the office beside the launcher; empty when it cannot be read.
QString officeVersion(const QString& launcher);

// The settings a new profile starts with: the record that the office has
// seen its own version. Written to profileDir/user/registrymodifications.xcu;
// false when the version is unknown or the file cannot be written.
bool writeSettings(const QString& profileDir, const QString& version);

// Where the seed for this launcher lies in base: named after the office's
// installation and build, so another office never starts on it.
QString seedFolder(const QString& base, const QString& launcher, const QString& version);

// Whether seed is a folder this user made and nobody else may change: in a
// shared temporary folder anybody could leave a profile under that name,
// and the office would take its settings (macros among them) for ours.
bool trustedSeed(const QString& seed);

// Copies everything below from into the existing folder to, without
// following symbolic links. False at the first failure.
bool copyTree(const QString& from, const QString& to);

// Keeps a copy of profileDir, which an office has filled and left, as the
// seed: copied to scratch (a folder that goes with its owner) and renamed
// into place, so a seed is whole or absent. Another office that was quicker
// leaves its seed in place.
void keepAsSeed(const QString& profileDir, const QString& scratch, const QString& seed);

}  // namespace calc::profile
