#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CProfileStore;
class CProtection;
class CSecretStore;

// The two saved passwords ("Password" and "ProxyPassword"): where each lives this run (the
// settings file, protected with the key file, or the keyring), the keyring reads that hold the
// URL monitor back, the moves when the keyring switch changes, and the generations that let a
// late answer pass unheard.
//
// Each password is in one state:
//   FILE     known; written protected to the file at exit (deleted there when not saved)
//   WRITING  known; being written to the keyring; saved as FILE until the keyring's OK
//   KEYRING  known; the keyring holds it; the file holds no value of it
//   READING  being read from the keyring; the monitor is held until the answer
//   UNREAD   not known (the keyring refused it, there is no keyring, or the file's value did
//            not open); nothing of it is written, emptied or deleted anywhere, and requests
//            carry none of its credentials, until the user enters one
//
// "Keyring on": a store, the [Desktop] switch on, and the store present (a session bus);
// "keyring absent": the switch on, but no store in this session. "New": not the password known.
//
//   state            event                                   next     action
//   -                load, not saved or keyring switch off   FILE     -
//   -                load, file value does not open          UNREAD   one line on stderr
//   -                load, keyring on, password in file      WRITING  write ("move")
//   -                load, keyring on, no password in file   READING  read; hold the monitor
//                    (no value, or an empty one)
//   -                load, keyring absent, no file value     UNREAD   - (silent)
//   -                load, keyring absent, file value        FILE     -
//   READING          read OK                                 KEYRING  take the value; let go
//   READING          read NOT_FOUND                          KEYRING  let go
//   READING          read UNAVAILABLE                        UNREAD   one line; let go
//   WRITING          write OK                                KEYRING  delete the file's value
//   WRITING          write UNAVAILABLE                       FILE     one line
//   READING, UNREAD  entered, empty                          same     -
//   any              entered, new, keyring on                WRITING  write; let go if read
//   UNREAD           entered, new, keyring off               FILE     -
//   any              saving off, keyring on                  FILE     remove from the keyring
//   READING, UNREAD  saving off, keyring off                 FILE     -
//   READING, UNREAD  keyring switched either way             same     -
//   FILE (known)     keyring switched on                     WRITING  write ("move")
//   KEYRING          keyring switched off                    FILE     write the file, check it
//                                                                     opens, then remove
//   any              exit (save)                             -        by state: FILE, WRITING
//                                                                     protect; KEYRING delete;
//                                                                     READING, UNREAD keep
//
// An answer whose generation is older than the password's is ignored: entering, removing and
// moving each start a new generation. "Let go" tells the owner once the last read is answered
// or abandoned (the monitor then runs if it was asked to meanwhile).
// Thread contract: user-interface thread only; the store answers on that thread. No lock.
class CSavedPasswords
{
public:
    enum Which
    {
        SERVER,
        PROXY,
        COUNT,
    };
    enum State
    {
        FILE,
        WRITING,
        KEYRING,
        READING,
        UNREAD,
    };
    // What the class asks of its owner.
    struct CHooks
    {
        // A read gave the password: it becomes the field's value.
        std::function<void(Which nWhich, const std::string& strValue)> fnTake;
        // No read is awaited any more; bRun: the monitor was asked to run meanwhile.
        std::function<void(bool bRun)> fnLetGo;
        // A password's state changed: those unknown (READING or UNREAD) have their credentials
        // withheld from requests, and the unread ones' notice may read otherwise.
        std::function<void()> fnStateChanged;
    };
    // A password and its saving switch, as the owner holds them now.
    struct CKnown
    {
        int32_t bSave = 0;
        std::string strPassword;
    };

    // pStore (null: no keyring) must outlive this. The file and the key file are opened anew
    // for the moves and the deletions that happen between load and save.
    CSavedPasswords(CSecretStore* pStore, std::string strSettingsFile, std::string strSection,
                    std::string strKeyFile, CHooks hooks);
    CSavedPasswords(const CSavedPasswords&) = delete;
    CSavedPasswords& operator=(const CSavedPasswords&) = delete;

    static const char* Name(Which nWhich);

    // The file's value of a password, read while the owner loads the file; bSaved: its saving
    // switch. Returns what the file gives (empty when it gives nothing). Calls no hook.
    std::string Load(Which nWhich, CProfileStore& store, const CProtection& protection,
                     bool bSaved);
    // After the file's loading, with the [Desktop] keyring switch: starts the reads and moves,
    // then tells the owner which passwords are unknown.
    void Start(bool bKeyringSwitch);
    // The file's value of a password at exit, by its state. Never asks the keyring.
    void Save(Which nWhich, CProfileStore& store, const CProtection& protection, int32_t bSave,
              const std::string& strPassword) const;

    // The user entered a password (Send, Proxy OK) or changed its saving switch.
    void Entered(Which nWhich, int32_t bSavedBefore, int32_t bSaveNow, const std::string& strBefore,
                 const std::string& strNow);
    // The keyring switch changed: a known saved password moves to where it now belongs.
    void SwitchKeyring(bool bOn, const CKnown& server, const CKnown& proxy);

    // The monitor runs only once no read is awaited. True: nothing is awaited, the caller
    // acts now. False: bRun is remembered and given to fnLetGo.
    bool RunMonitor(bool bRun);
    // Called after fnLetGo, once the reads have answered.
    void SetReadHandler(std::function<void()> fnRead) { m_fnRead = std::move(fnRead); }

    // True while a read's answer is awaited.
    bool IsReading() const;
    // READING or UNREAD: its credentials are not to be sent.
    bool IsUnknown(Which nWhich) const;
    State GetState(Which nWhich) const { return m_secrets[nWhich].nState; }
    // For the form: which saved password could not be read and why; empty when none.
    std::string UnreadNotice() const;
    bool KeyringOn() const;

private:
    struct CSecret
    {
        Which nWhich = SERVER;
        State nState = FILE;
        bool bSaved = false;
        // The file held a password (a value that did not open counts; an empty one does not).
        bool bInFile = false;
        // The file held a value of it, even an empty one.
        bool bValue = false;
        std::string strLoaded;
        // Why it is UNREAD.
        std::string strReason;
        // Counts the reads, writes and moves started; an answer for an older one is ignored.
        uint32_t nGeneration = 0;
    };

    void SetState(CSecret& secret, State nState);
    void Read(CSecret& secret);
    void OnRead(CSecret& secret, int nResult, const std::string& strValue,
                const std::string& strReason);
    void Write(CSecret& secret, const std::string& strValue, const char* pszWhat);
    void Remove(CSecret& secret);
    void Move(CSecret& secret, const CKnown& known);
    void DeleteFromFile(const char* pszName);
    void LetGoIfRead(bool bWasReading);

    CSecretStore* m_pStore;
    std::string m_strSettingsFile;
    std::string m_strSection;
    std::string m_strKeyFile;
    CHooks m_hooks;
    std::function<void()> m_fnRead;
    bool m_bKeyringSwitch = false;
    bool m_bRunWhenRead = false;
    CSecret m_secrets[COUNT];
    // The store's answers hold a weak copy: one that comes after this is gone is dropped.
    std::shared_ptr<int> m_pAliveToken = std::make_shared<int>(0);
};
