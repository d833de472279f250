; The per-user installer of the host, the module, the browser client and
; (which one may leave out) the demo: the demo certificate component, its page
; and its catalogue (COM.idl). It installs into the user's program folder
; without asking for elevation, writes the settings file, starts the
; window-less host at every log-on from the user's Run key, and registers an
; uninstaller that takes all of it away again.
; A host of this installation that is running is stopped first (its stop
; window is sent WM_CLOSE, as wshost/platform/stop_window.h describes), because a
; running program cannot be replaced; a file that still cannot be written
; fails the installation rather than leaving an old file behind unnoticed.
;
; Given by the build (installer/CMakeLists.txt): VERSION, STAGE (the folder
; holding the programs, the DLLs, COM.idl and web/), STAGE_FILES (the list of
; the stage's files, made by installer/stage_files.cmake), WEB_FILES
; (web_files.nsh: which files of web/ are the browser client and which the
; demo page) and OUTFILE; an installer built for the upgrade test also gets
; EXTRA_FILE, one file more.
;
; One installation for each user: installing into another folder than the one
; the uninstall entry names moves the installation (its hosts stopped, its
; settings file taken along, its files removed once the new folder is ready).
; The installer records the files it wrote in installed-files.txt; an upgrade or a
; downgrade removes those of the version before that this one lacks, and the
; uninstaller removes what the record names. A downgrade (the entry's
; DisplayVersion newer than VERSION) is refused unless /DOWNGRADE=1.
; Before a file is replaced, what is there is backed up; a failure after the
; hosts were stopped puts it back and starts the host again. A started host
; must answer GET /health on its port within 10 s (exit code 4 otherwise).
;
; Silent installation:
;   setup.exe /S [/PORT=N] [/DEMO=0|1] [/START=0|1] [/IDL=PATH] [/DOWNGRADE=0|1] [/D=FOLDER]
;   /PORT=N    the port in a new settings file (an existing wshost.ini is kept)
;   /DEMO=0    without the demo (component, page, catalogue; by default with it);
;              over an installation with the demo, takes it away
;   /START=0   without starting the host at the end (it starts at the next log-on)
;   /IDL=PATH  the COM.idl to install (the component vendor's), in UTF-8 or the
;              ANSI code page; without it an existing COM.idl is kept, and the
;              demo's is installed only with the demo and only when there is none
;   /DOWNGRADE=1  installs over a newer version (refused otherwise)
;   /D=FOLDER  another program folder (last on the line, unquoted)
; A 0/1 option takes 0 or 1 only (BOOL_OPTION); any other value is refused.
; The demo component is never installed over a registration of the main class
; that names another file (the vendor's component): the demo is left out (exit
; code 3). Taking the demo away removes the class only where it names the
; demo's DLL: the uninstaller through the component's own DllUnregisterServer,
; an installation without the demo, or a move, by itself (REMOVE_OWN_CLASS).
; Exit codes (when two apply, the higher wins):
;   0  installed as asked
;   1  cancelled by the user
;   2  failed, and the machine is as it was: a bad option, a refused downgrade,
;      a failure before anything changed, or one after which the previous
;      installation was restored (and started again when it ran)
;   3  installed, but without the demo component, because the main class is
;      registered to a file other than the demo's (its path in setup.log)
;   4  installed, but the host it started did not answer /health in time; the
;      last lines of its wshost.log are in setup.log
;   5  failed after the previous installation was stopped, and it could not
;      all be restored: what is there was started again
; The quiet uninstall (QuietUninstallString) runs a copy of uninstall.exe in
; the temp folder and waits for it (a program running from the folder could
; not remove its own file, and NSIS's own copy is not waited for): its exit
; code is 0 when everything was removed, 2 when something could not be (the
; entry stays, to run it again).

Unicode true
!include FileFunc.nsh
!include LogicLib.nsh
!include TextFunc.nsh
!include WordFunc.nsh
!include Sections.nsh
!include WinMessages.nsh

!ifndef VERSION | STAGE | STAGE_FILES | WEB_FILES | OUTFILE
  !error "VERSION, STAGE, STAGE_FILES, WEB_FILES and OUTFILE come from the build"
!endif
!include "${STAGE_FILES}"
!include "${WEB_FILES}"

!define NAME "zelkapp-wshost"
!define DISPLAY_NAME "wshost with mod_websocket_zelkapp"
!define PUBLISHER "zelkapp"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The class of the window-less host's stop window (wshost/platform/stop_window.h).
!define STOP_CLASS "zelkapp.wshost.stop"
!define DEMO_DLL "zelk_demo_component.dll"
; The classes the demo component registers (common/main_class.h): a
; registration of one of them that names another file is another component's.
!define MAIN_CLASS "{5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D}"
!macro DEMO_CLASSES action
  !insertmacro ${action} "${MAIN_CLASS}"
!macroend
; The roots it registers them under (common/inproc_registration.h).
!macro DEMO_CLASS_ROOTS action class
  !insertmacro ${action} HKCU "${class}"
  !insertmacro ${action} HKLM "${class}"
!macroend
; Takes a demo class's registration away, under each root, only where it
; names the demo DLL of $DemoFolder (this folder, or the one moved here), as the component's own DllUnregisterServer
; does. The installer does it itself rather than through regsvr32 /u: the DLL
; it takes away may be an older version's, whose unregistration removed the
; class whichever file it named.
!macro REMOVE_OWN_CLASS_UNDER root class
  ReadRegStr $0 ${root} "Software\Classes\CLSID\${class}\InprocServer32" ""
  ExpandEnvStrings $0 $0
  ${If} $0 == "$DemoFolder\${DEMO_DLL}"
    DeleteRegKey ${root} "Software\Classes\CLSID\${class}"
  ${EndIf}
!macroend
!macro REMOVE_OWN_CLASS class
  !insertmacro DEMO_CLASS_ROOTS REMOVE_OWN_CLASS_UNDER "${class}"
!macroend
; Where the installed host writes its request log and its own log.
!define LOG_FOLDER "$LOCALAPPDATA\${NAME}"
!define SETTINGS "wshost.ini"
; What the installer and the uninstaller did, a line for each step.
!define SETUP_LOG "${LOG_FOLDER}\setup.log"
!define DEFAULT_PORT 8780
; How long a host has to end after WM_CLOSE (it waits 5 s at most for each page
; to answer its closing handshake, 10 s for the module's calls) before it is
; ended without its shutdown.
!define STOP_WAIT_MS 20000
; The files this installation wrote into the program folder, a line for each.
!define RECORD "installed-files.txt"
; Where hosts that could not read their settings reported it before they
; wrote to ${LOG_FOLDER}; the uninstaller removes their logs there too.
!define OLD_LOG_FOLDER "$LOCALAPPDATA\wshost"
; How long a started host has to answer GET /health.
!define HEALTH_WAIT_MS 10000

Name "${DISPLAY_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
; Over the installation there is, in its folder, unless /D= names another.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${DISPLAY_NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${DISPLAY_NAME} setup"
VIAddVersionKey "LegalCopyright" ""

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles
; The confirmation page's text has room for four lines.
UninstallText "Removes the programs, the demo component (another vendor's stays registered), \
COM.idl, the pages, the settings file ${SETTINGS} and the logs folder \
%LOCALAPPDATA%\${NAME}. Files you added to the folder below stay." "From:"


Var Port
Var StartNow
Var Idl
; The installation there is, from its uninstall entry, and what became of it.
Var OldFolder        ; its InstallLocation
Var OldVersion       ; its DisplayVersion
Var AllowDowngrade   ; /DOWNGRADE=1
Var RanHere          ; hosts of $INSTDIR stopped
Var RanThere         ; hosts of $OldFolder stopped, when moving
Var Changing         ; 1 once files of the installation may have been replaced
Var Backup           ; the folder holding what the installation replaced
Var LogGone          ; 1 once the uninstaller removed ${LOG_FOLDER}
; 1 when this run installs the demo: chosen, and the main class is not
; another file's.
Var Demo
; The registration of a demo class that names another file, when there is one.
Var ForeignServer
; The exit code so far (RAISE_EXIT_CODE).
Var ExitCode
; How many files the uninstaller found that it had not installed.
Var LeftFiles
; The folder whose demo DLL REMOVE_OWN_CLASS looks for.
Var DemoFolder

; Of two outcomes the higher exit code wins.
!macro RAISE_EXIT_CODE code
  ${If} ${code} > $ExitCode
    StrCpy $ExitCode ${code}
  ${EndIf}
  SetErrorLevel $ExitCode
!macroend


; A line in the window's details and in ${SETUP_LOG}, which a silent run
; has no window for.
!macro SAY text
  Push "${text}"
!ifdef __UNINSTALL__
  Call un.Say
!else
  Call Say
!endif
!macroend

; Says why, and ends the installation: with exit code 2 before anything
; changed; after the hosts were stopped, what was there is put back first
; (exit code 2, or 5 when not all of it could be).
!macro FAIL text
  !insertmacro SAY "${text}"
!ifdef __UNINSTALL__
  SetErrorLevel 2
!else
  Call Failed
!endif
  MessageBox MB_OK|MB_ICONSTOP "${text}" /SD IDOK
  Abort
!macroend

; Ends every window-less host that runs from the folder on the stack: finds
; each stop window, asks its process for the program's path, sends WM_CLOSE
; to those of that folder and waits for the process; one that does not end in
; time is ended. Hosts of other folders (a developer's) are left alone. The
; console host has no stop window: a running one makes the writes below fail.
; Leaves the number of hosts it stopped on the stack.
!macro STOP_HOSTS prefix
Function ${prefix}StopHosts
  Exch $6  ; the folder
  Push $7  ; hosts stopped
  Push $0  ; the window
  Push $1  ; its process id
  Push $2  ; the process
  Push $3  ; the program's path
  Push $4  ; results
  Push $5  ; windows seen, a bound on the search
  StrCpy $0 0
  StrCpy $5 0
  StrCpy $7 0
  next_window:
    IntOp $5 $5 + 1
    IntCmp $5 256 0 0 done
    FindWindow $0 "${STOP_CLASS}" "" 0 $0
    StrCmp $0 0 done
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i 0 r1) i'
    ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE
    System::Call 'kernel32::OpenProcess(i 0x00101001, i 0, i r1) p .r2'
    StrCmp $2 0 next_window
    StrCpy $3 ""
    System::Call 'kernel32::QueryFullProcessImageNameW(p r2, i 0, w .r3, *i ${NSIS_MAX_STRLEN}) i .r4'
    ${If} $3 != "$6\wshostw.exe"
      System::Call 'kernel32::CloseHandle(p r2)'
      Goto next_window
    ${EndIf}
    !insertmacro SAY "Stopping $3 (process $1)"
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    System::Call 'kernel32::WaitForSingleObject(p r2, i ${STOP_WAIT_MS}) i .r4'
    ${If} $4 != 0
      !insertmacro SAY "$3 did not end within ${STOP_WAIT_MS} ms: ending it"
      System::Call 'kernel32::TerminateProcess(p r2, i 1)'
      System::Call 'kernel32::WaitForSingleObject(p r2, i 5000)'
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r2)'
    IntOp $7 $7 + 1
    ; Its window is gone: search the windows from the start again.
    StrCpy $0 0
    Goto next_window
  done:
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Exch $7
  Exch
  Pop $6
FunctionEnd
!macroend
!insertmacro STOP_HOSTS ""
!insertmacro STOP_HOSTS "un."

; Appends text to the file opened as handle, as UTF-8 (FileWrite would write
; the ANSI code page, which cannot hold every user's folder); sets the error
; flag when the write fails.
!macro WRITE_UTF8 handle text
  Push "${text}"
  Push ${handle}
!ifdef __UNINSTALL__
  Call un.WriteUtf8
!else
  Call WriteUtf8
!endif
!macroend
!macro UTF8_FUNCTIONS prefix
Function ${prefix}WriteUtf8
  Exch $0  ; the handle
  Exch
  Exch $1  ; the text
  Push $2
  Push $3
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r1, i -1, p 0, i 0, p 0, p 0) i .r2'
  System::Alloc $2
  Pop $3
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r1, i -1, p r3, i r2, p 0, p 0) i .r2'
  IntOp $2 $2 - 1  ; without the closing NUL
  System::Call 'kernel32::WriteFile(p r0, p r3, i r2, *i 0, p 0) i .r2'
  System::Free $3
  ${If} $2 = 0
    SetErrors
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Appends the text on the stack to ${SETUP_LOG}, after the local time, and
; shows it.
Function ${prefix}Say
  Exch $0  ; the text
  Push $1  ; the file
  Push $2  ; a SYSTEMTIME
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  DetailPrint "$0"
  ClearErrors
  ${If} $LogGone == 1
    ; The uninstaller took the log folder away; the window still shows the line.
    SetErrors
  ${Else}
    CreateDirectory "${LOG_FOLDER}"
    FileOpen $1 "${SETUP_LOG}" a
  ${EndIf}
  ${IfNot} ${Errors}
    FileSeek $1 0 END
    System::Alloc 16
    Pop $2
    System::Call 'kernel32::GetLocalTime(p r2)'
    System::Call '*$2(&i2 .r3, &i2 .r4, &i2, &i2 .r5, &i2 .r6, &i2 .r7, &i2 .r8)'
    System::Free $2
    IntFmt $4 "%02d" $4
    IntFmt $5 "%02d" $5
    IntFmt $6 "%02d" $6
    IntFmt $7 "%02d" $7
    IntFmt $8 "%02d" $8
    !insertmacro WRITE_UTF8 $1 "$3-$4-$5 $6:$7:$8 $0$\r$\n"
    FileClose $1
  ${EndIf}
  ClearErrors
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro UTF8_FUNCTIONS ""
!insertmacro UTF8_FUNCTIONS "un."

; The settings file with this installation's settings, when there is none:
; an existing one (the user's own edits) is kept as it is, /PORT or not.
Function WriteSettings
  ${If} ${FileExists} "$INSTDIR\${SETTINGS}"
    !insertmacro SAY "Keeping the settings in $INSTDIR\${SETTINGS}"
    Return
  ${EndIf}
  ClearErrors
  FileOpen $0 "$INSTDIR\${SETTINGS}" w
  ${If} ${Errors}
    !insertmacro FAIL "Cannot write $INSTDIR\${SETTINGS}"
  ${EndIf}
  !insertmacro WRITE_UTF8 $0 "; Settings of wshost and wshostw: each line is a setting of the command line$\r$\n"
  !insertmacro WRITE_UTF8 $0 "; without its leading --, as wshost --help lists them. A new installation$\r$\n"
  !insertmacro WRITE_UTF8 $0 "; over this one keeps this file.$\r$\n"
  !insertmacro WRITE_UTF8 $0 "[wshost]$\r$\n"
  !insertmacro WRITE_UTF8 $0 "port = $Port$\r$\n"
  !insertmacro WRITE_UTF8 $0 "request-log = ${LOG_FOLDER}\requests.log$\r$\n"
  !insertmacro WRITE_UTF8 $0 "; Pages served elsewhere that may use the host, one line for each origin:$\r$\n"
  !insertmacro WRITE_UTF8 $0 "; allow-origin = https://app.example.com$\r$\n"
  ${If} ${Errors}
    FileClose $0
    !insertmacro FAIL "Cannot write $INSTDIR\${SETTINGS}"
  ${EndIf}
  FileClose $0
FunctionEnd

; The files of web/ (web_files.nsh's lists), installed or removed one by one,
; so that a file the user added to web\ stays.
!macro INSTALL_WEB_FILE file
  File "${STAGE}/web/${file}"
!macroend
!macro REMOVE_WEB_FILE file
  Delete "$INSTDIR\web\${file}"
!macroend

; A 0/1 option of the command line: its value in out, or default when the
; command line does not give it; any other value (no, true, 2, nothing)
; fails the installation with exit code 2, naming the option and the value.
;   !insertmacro BOOL_OPTION "/DEMO" 1 $R1
!macro BOOL_OPTION option default out
  Push "${option}"
  Push "${default}"
  Call BoolOption
  Pop ${out}
!macroend
Function BoolOption
  Exch $1  ; the default
  Exch
  Exch $0  ; the option
  Push $2
  Push $3
  ${GetParameters} $2
  ClearErrors
  ${GetOptions} $2 "$0=" $3
  ${If} ${Errors}
    StrCpy $3 $1
  ${ElseIf} $3 != 0
  ${AndIf} $3 != 1
    !insertmacro FAIL "$0 takes 0 or 1, not $\"$3$\""
  ${EndIf}
  ClearErrors
  StrCpy $1 $3
  Pop $3
  Pop $2
  Pop $0
  Exch $1
FunctionEnd

; Whether the file on the stack is UTF-16, which the module's reader does not
; read: a byte order mark (FF FE or FE FF), or a NUL among its first bytes,
; which no text in UTF-8 or an ANSI code page has. Leaves 1 or 0.
Function IsUtf16
  Exch $0  ; the file, then the answer
  Push $1  ; its handle
  Push $2  ; a byte
  Push $3  ; the byte before
  Push $4  ; bytes read
  StrCpy $3 ""
  ClearErrors
  FileOpen $1 "$0" r
  StrCpy $0 0
  ${IfNot} ${Errors}
    ${For} $4 1 64
      FileReadByte $1 $2
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      ${If} $2 = 0
      ${OrIf} "$4:$3,$2" == "2:255,254"
      ${OrIf} "$4:$3,$2" == "2:254,255"
        StrCpy $0 1
        ${Break}
      ${EndIf}
      StrCpy $3 $2
    ${Next}
    FileClose $1
  ${EndIf}
  ClearErrors
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Sets $ForeignServer to the file that a demo class's registration (the
; user's or the machine's) names when that is not this folder's demo DLL, nor
; that of the installation this one moves:
; environment strings expanded, compared without regard to case, as Windows
; compares paths.
!macro CHECK_CLASS_SERVER_UNDER root class
  ${If} $ForeignServer == ""
    ReadRegStr $0 ${root} "Software\Classes\CLSID\${class}\InprocServer32" ""
    ExpandEnvStrings $0 $0
    ${If} $0 != ""
    ${AndIf} $0 != "$INSTDIR\${DEMO_DLL}"
    ${AndIf} $0 != "$OldFolder\${DEMO_DLL}"
      StrCpy $ForeignServer $0
    ${EndIf}
  ${EndIf}
!macroend
!macro CHECK_CLASS_SERVER class
  !insertmacro DEMO_CLASS_ROOTS CHECK_CLASS_SERVER_UNDER "${class}"
!macroend
Function FindForeignServer
  Push $0
  StrCpy $ForeignServer ""
  !insertmacro DEMO_CLASSES CHECK_CLASS_SERVER
  Pop $0
FunctionEnd


; Whether two files (on the stack) hold the same bytes; leaves 1 or 0.
Function FilesEqual
  Exch $0  ; a file, then the answer
  Exch
  Exch $1  ; the other
  Push $2  ; handles
  Push $3
  Push $4  ; bytes
  Push $5
  Push $6  ; whether each file ended
  Push $7
  ClearErrors
  FileOpen $2 "$0" r
  FileOpen $3 "$1" r
  StrCpy $0 0
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileReadByte $2 $4
      ${If} ${Errors}
        StrCpy $6 1
      ${Else}
        StrCpy $6 0
      ${EndIf}
      ClearErrors
      FileReadByte $3 $5
      ${If} ${Errors}
        StrCpy $7 1
      ${Else}
        StrCpy $7 0
      ${EndIf}
      ${If} $6$7 == 11
        StrCpy $0 1
        ${Break}
      ${EndIf}
      ${If} $6$7 != 00
      ${OrIf} $4 != $5
        ${Break}
      ${EndIf}
    ${Loop}
  ${EndIf}
  FileClose $2
  FileClose $3
  ClearErrors
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; ---- The installation's life: the files it has, the one installation for
; each user, backing up and putting back, starting and waiting for the host.

!macro IS_STAGE_FILE name
  StrCmp $0 "${name}" own
!macroend
!macro CALL_WITH_NAME name
  System::Call 'shlwapi::StrStrIW(w R4, w "|${name}|") p .R5'
  ${If} $R5 = 0
    Push "${name}"
    Call $R9
  ${EndIf}
!macroend


!macro FILE_FUNCTIONS prefix
; Pushes 1 when the name on the stack is one of this version's files, else 0.
Function ${prefix}IsOwnFile
  Exch $0
  !insertmacro STAGE_FILES IS_STAGE_FILE
  StrCmp $0 "uninstall.exe" own
  StrCpy $0 0
  Goto done
  own:
  StrCpy $0 1
  done:
  Exch $0
FunctionEnd

; Calls the function whose address is on the top of the stack with each name
; (pushed) that the record below it names, then with each of this version's
; files the record does not name. A record line that is no plain path inside
; the folder is skipped: the record is a file anyone may edit, and its names
; are deleted.
Function ${prefix}ForEachFile
  Exch $R9  ; the function
  Exch
  Exch $R8  ; the record, or ""
  Push $R7
  Push $R6
  Push $R5
  Push $R4  ; the record's names, each between bars
  StrCpy $R4 "|"
  ClearErrors
  ${If} $R8 != ""
  ${AndIf} ${FileExists} "$R8"
    FileOpen $R7 "$R8" r
    ${IfNot} ${Errors}
      ${Do}
        ClearErrors
        FileRead $R7 $R6
        ${If} ${Errors}
          ${Break}
        ${EndIf}
        ${TrimNewLines} "$R6" $R6
        StrCpy $R5 $R6 1
        ${If} $R6 == ""
        ${OrIf} $R5 == "\"
        ${OrIf} $R5 == "/"
          ${Continue}
        ${EndIf}
        System::Call 'shlwapi::StrStrW(w R6, w "..") p .R5'
        ${If} $R5 != 0
          ${Continue}
        ${EndIf}
        System::Call 'shlwapi::StrStrW(w R6, w ":") p .R5'
        ${If} $R5 != 0
          ${Continue}
        ${EndIf}
        StrCpy $R4 "$R4$R6|"
        Push $R6
        Call $R9
      ${Loop}
      FileClose $R7
    ${EndIf}
  ${EndIf}
  !insertmacro STAGE_FILES CALL_WITH_NAME
  !insertmacro CALL_WITH_NAME "uninstall.exe"
  Pop $R4
  Pop $R5
  Pop $R6
  Pop $R7
  Pop $R8
  Pop $R9
FunctionEnd
!macroend
!insertmacro FILE_FUNCTIONS ""
!insertmacro FILE_FUNCTIONS "un."

; Pushes a file's last write time and size as one string ("" for no file).
Function FileStamp
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  System::Alloc 36
  Pop $1
  System::Call 'kernel32::GetFileAttributesExW(w r0, i 0, p r1) i .r2'
  System::Call '*$1(i, i, i, i, i, i .r2, i .r3, i .r4, i .r5)'
  System::Free $1
  StrCpy $0 "$2.$3.$4.$5"
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; The size of a file, 0 when there is none.
Function FileSize
  Exch $0
  Push $1
  Push $2
  System::Alloc 36
  Pop $1
  System::Call 'kernel32::GetFileAttributesExW(w r0, i 0, p r1) i .r2'
  ${If} $2 = 0
    StrCpy $0 0
  ${Else}
    System::Call '*$1(i, i, i, i, i, i, i, i, i .r0)'
  ${EndIf}
  System::Free $1
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Copies a file of the installation, by its name in the folder, into the
; backup before anything is replaced.
Function BackUpOne
  Exch $0
  Push $1
  ${If} ${FileExists} "$INSTDIR\$0"
  ${AndIfNot} ${FileExists} "$INSTDIR\$0\*.*"
  ${AndIfNot} ${FileExists} "$Backup\$0"
    ${GetParent} "$Backup\$0" $1
    CreateDirectory "$1"
    System::Call 'kernel32::CopyFileW(w "$INSTDIR\$0", w "$Backup\$0", i 1) i .r1'
    ${If} $1 = 0
      !insertmacro FAIL "Cannot back up $INSTDIR\$0 before replacing it"
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Var RestoreLeft  ; 1 when something could not be put back
Var RestoreCount ; files put back or removed
; Puts back a file of the installation from the backup, or removes it when
; the installation had none. One still as it was (the same time and size: a
; file a running program held, or one the new version has as it was) stays.
Function RestoreOne
  Exch $0
  Push $1
  Push $2
  ${If} ${FileExists} "$Backup\$0"
    Push "$Backup\$0"
    Call FileStamp
    Pop $1
    Push "$INSTDIR\$0"
    Call FileStamp
    Pop $2
    ${If} $1 != $2
      System::Call 'kernel32::CopyFileW(w "$Backup\$0", w "$INSTDIR\$0", i 0) i .r1'
      ${If} $1 = 0
        !insertmacro SAY "Cannot put back $INSTDIR\$0"
        StrCpy $RestoreLeft 1
      ${Else}
        IntOp $RestoreCount $RestoreCount + 1
      ${EndIf}
    ${EndIf}
  ${ElseIf} ${FileExists} "$INSTDIR\$0"
  ${AndIfNot} ${FileExists} "$INSTDIR\$0\*.*"
    ClearErrors
    Delete "$INSTDIR\$0"
    ${If} ${Errors}
      !insertmacro SAY "Cannot remove $INSTDIR\$0, which was not there before"
      StrCpy $RestoreLeft 1
    ${Else}
      IntOp $RestoreCount $RestoreCount + 1
    ${EndIf}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; The registry values an installation writes, put back when it fails.
!macro ENTRY_VALUES each
  !insertmacro ${each} "${UNINSTALL_KEY}" DisplayName
  !insertmacro ${each} "${UNINSTALL_KEY}" DisplayVersion
  !insertmacro ${each} "${UNINSTALL_KEY}" Publisher
  !insertmacro ${each} "${UNINSTALL_KEY}" DisplayIcon
  !insertmacro ${each} "${UNINSTALL_KEY}" InstallDate
  !insertmacro ${each} "${UNINSTALL_KEY}" InstallLocation
  !insertmacro ${each} "${UNINSTALL_KEY}" UninstallString
  !insertmacro ${each} "${UNINSTALL_KEY}" QuietUninstallString
  !insertmacro ${each} "${RUN_KEY}" "${NAME}"
!macroend
!macro SNAPSHOT_VALUE key value
  ClearErrors
  ReadRegStr $0 HKCU "${key}" "${value}"
  ${If} ${Errors}
    WriteINIStr "$PLUGINSDIR\registry.ini" "${key}" "${value}" "-"
  ${Else}
    WriteINIStr "$PLUGINSDIR\registry.ini" "${key}" "${value}" "=$0"
  ${EndIf}
!macroend
!macro RESTORE_VALUE key value
  ReadINIStr $0 "$PLUGINSDIR\registry.ini" "${key}" "${value}"
  StrCpy $1 $0 1
  StrCpy $0 $0 "" 1
  ${If} $1 == "-"
    DeleteRegValue HKCU "${key}" "${value}"
  ${ElseIf} $1 == "="
    WriteRegStr HKCU "${key}" "${value}" "$0"
  ${EndIf}
!macroend
Function SnapshotRegistry
  !insertmacro ENTRY_VALUES SNAPSHOT_VALUE
FunctionEnd
Function RestoreRegistry
  !insertmacro ENTRY_VALUES RESTORE_VALUE
  ReadINIStr $0 "$PLUGINSDIR\registry.ini" "${UNINSTALL_KEY}" DisplayName
  ${If} $0 == "-"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
FunctionEnd

; Stops the hosts of the installation (and of the one it moves), backs up
; what the installation is about to replace, and, moving, takes the settings
; file along.
Function PrepareChange
  InitPluginsDir
  StrCpy $Backup "$PLUGINSDIR\backup"
  CreateDirectory "$Backup"
  ; What the quiet uninstall left in the temp folder, it being the one
  ; program it could not remove.
  Delete "$TEMP\${NAME}-uninstall.exe"
  Push $INSTDIR
  Call StopHosts
  Pop $RanHere
  StrCpy $RanThere 0
  ${If} $OldFolder != ""
  ${AndIf} $OldFolder != $INSTDIR
    !insertmacro SAY "Moving the installation in $OldFolder to $INSTDIR (one installation for each user)"
    Push $OldFolder
    Call StopHosts
    Pop $RanThere
  ${EndIf}
  Call SnapshotRegistry
  GetFunctionAddress $0 BackUpOne
  Push "$INSTDIR\${RECORD}"
  Push $0
  Call ForEachFile
  Push "${SETTINGS}"
  Call BackUpOne
  Push "${RECORD}"
  Call BackUpOne
  StrCpy $Changing 1
  ${If} $OldFolder != ""
  ${AndIf} $OldFolder != $INSTDIR
  ${AndIf} ${FileExists} "$OldFolder\${SETTINGS}"
  ${AndIfNot} ${FileExists} "$INSTDIR\${SETTINGS}"
    !insertmacro SAY "Taking the settings along: $OldFolder\${SETTINGS}"
    CreateDirectory "$INSTDIR"
    ClearErrors
    CopyFiles /SILENT "$OldFolder\${SETTINGS}" "$INSTDIR"
    ${If} ${Errors}
      !insertmacro FAIL "Cannot copy $OldFolder\${SETTINGS} to $INSTDIR"
    ${EndIf}
  ${EndIf}
FunctionEnd

; A failure: puts back what the installation replaced, once the change began,
; and starts the hosts it stopped; exit code 2, or 5 when not all of it could
; be put back.
Function Failed
  StrCpy $RestoreLeft 0
  StrCpy $RestoreCount 0
  ${If} $Changing == 1
    StrCpy $Changing 0
    !insertmacro SAY "Putting back the installation as it was"
    GetFunctionAddress $0 RestoreOne
    Push "$Backup\${RECORD}"
    Push $0
    Call ForEachFile
    Push "${SETTINGS}"
    Call RestoreOne
    Push "${RECORD}"
    Call RestoreOne
    RMDir "$INSTDIR\web"
    RMDir "$INSTDIR"
    Call RestoreRegistry
    ${If} $RestoreLeft == 1
      !insertmacro SAY "Not everything could be put back"
    ${Else}
      !insertmacro SAY "The installation is as it was ($RestoreCount files put back or removed)"
    ${EndIf}
  ${EndIf}
  ${If} $RanHere > 0
    Push $INSTDIR
    Call StartHost
    Pop $0
  ${EndIf}
  ${If} $RanThere > 0
    Push $OldFolder
    Call StartHost
    Pop $0
  ${EndIf}
  ${If} $RestoreLeft == 1
    SetErrorLevel 5
  ${Else}
    SetErrorLevel 2
  ${EndIf}
FunctionEnd

; Removes a file the installation before had and this version lacks.
Function RemoveRetiredOne
  Exch $0
  Push $1
  Push $0
  Call IsOwnFile
  Pop $1
  ${If} $1 == 0
  ${AndIf} ${FileExists} "$INSTDIR\$0"
    !insertmacro SAY "Removing $INSTDIR\$0: version ${VERSION} has no such file"
    ClearErrors
    Delete "$INSTDIR\$0"
    ${If} ${Errors}
      !insertmacro FAIL "Cannot remove $INSTDIR\$0"
    ${EndIf}
    ${GetParent} "$INSTDIR\$0" $1
    ${If} $1 != $INSTDIR
      RMDir "$1"
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Adds a file of this version to the record when it is in the folder.
Function RecordOne
  Exch $0
  ${If} ${FileExists} "$INSTDIR\$0"
    !insertmacro WRITE_UTF8 $R0 "$0$\r$\n"
  ${EndIf}
  Pop $0
FunctionEnd

Function WriteRecord
  Push $R0
  ClearErrors
  FileOpen $R0 "$INSTDIR\${RECORD}" w
  ${If} ${Errors}
    !insertmacro FAIL "Cannot write $INSTDIR\${RECORD}"
  ${EndIf}
  GetFunctionAddress $0 RecordOne
  Push ""
  Push $0
  Call ForEachFile
  FileClose $R0
  ${If} ${Errors}
    !insertmacro FAIL "Cannot write $INSTDIR\${RECORD}"
  ${EndIf}
  Pop $R0
FunctionEnd

Var MoveLeft  ; 1 when a file of the moved installation could not be removed
; Removes a file of the installation that was moved here.
Function RemoveMovedOne
  Exch $0
  ${If} ${FileExists} "$OldFolder\$0"
    ClearErrors
    Delete "$OldFolder\$0"
    ${If} ${Errors}
      !insertmacro SAY "Cannot remove $OldFolder\$0"
      StrCpy $MoveLeft 1
    ${EndIf}
  ${EndIf}
  Pop $0
FunctionEnd

; Once the new folder is ready: the installation that was moved here goes,
; by its record (its demo component's class first, when it still names it).
Function RemoveMovedInstallation
  StrCpy $DemoFolder $OldFolder
  !insertmacro DEMO_CLASSES REMOVE_OWN_CLASS
  StrCpy $MoveLeft 0
  GetFunctionAddress $0 RemoveMovedOne
  Push "$OldFolder\${RECORD}"
  Push $0
  Call ForEachFile
  Push "${SETTINGS}"
  Call RemoveMovedOne
  Push "${RECORD}"
  Call RemoveMovedOne
  RMDir "$OldFolder\web"
  RMDir "$OldFolder"
  ${If} $MoveLeft == 1
    !insertmacro SAY "Moved to $INSTDIR, but some files of $OldFolder are left"
  ${ElseIf} ${FileExists} "$OldFolder\*.*"
    !insertmacro SAY "Moved to $INSTDIR; $OldFolder keeps files the installation did not make"
  ${Else}
    !insertmacro SAY "Moved to $INSTDIR; $OldFolder is removed"
  ${EndIf}
FunctionEnd

; Pushes 1 when a host answers GET /health on the port on the stack with 200.
Function HealthAnswers
  Exch $0
  Push $1
  Push $2
  Push $3
  StrCpy $3 0
  System::Call 'wininet::InternetOpenW(w "${NAME} setup", i 1, p 0, p 0, i 0) p .r1'
  ${If} $1 P<> 0
    ; INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT
    System::Call 'wininet::InternetSetOptionW(p r1, i 2, *i 1000, i 4)'
    System::Call 'wininet::InternetSetOptionW(p r1, i 6, *i 2000, i 4)'
    ; INTERNET_FLAG_RELOAD | NO_CACHE_WRITE | NO_COOKIES | NO_UI
    System::Call 'wininet::InternetOpenUrlW(p r1, w "http://127.0.0.1:$0/health", p 0, i 0, i 0x84080200, p 0) p .r2'
    ${If} $2 P<> 0
      ; HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER
      System::Call 'wininet::HttpQueryInfoW(p r2, i 0x20000013, *i .r3, *i 4, p 0) i'
      System::Call 'wininet::InternetCloseHandle(p r2)'
    ${EndIf}
    System::Call 'wininet::InternetCloseHandle(p r1)'
  ${EndIf}
  ${If} $3 = 200
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Says the lines a log got from the offset on (its last 900 bytes at most),
; each after the file's name. Stack: the file, the offset on top.
Function SayLogTail
  Exch $0  ; the offset
  Exch
  Exch $1  ; the file
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  ; GENERIC_READ, shared for reading, writing and deleting, OPEN_EXISTING
  System::Call 'kernel32::CreateFileW(w r1, i 0x80000000, i 7, p 0, i 3, i 0, p 0) p .r2'
  ${If} $2 P<> -1
    System::Call 'kernel32::GetFileSize(p r2, p 0) i .r3'
    ${If} $3 < $0
      StrCpy $0 0  ; it was rotated
    ${EndIf}
    IntOp $4 $3 - $0
    ${If} $4 > 900
      IntOp $0 $3 - 900
      StrCpy $4 900
    ${EndIf}
    ${If} $4 > 0
      System::Call 'kernel32::SetFilePointer(p r2, i r0, p 0, i 0)'
      System::Alloc $4
      Pop $5
      System::Call 'kernel32::ReadFile(p r2, p r5, i r4, *i .r4, p 0)'
      ; Into UTF-16: fewer characters than bytes, and room for the NUL.
      IntOp $3 ${NSIS_MAX_STRLEN} * 2
      System::Alloc $3
      Pop $6
      IntOp $3 ${NSIS_MAX_STRLEN} - 1
      System::Call 'kernel32::MultiByteToWideChar(i 65001, i 0, p r5, i r4, p r6, i r3)'
      System::Call '*$6(&w${NSIS_MAX_STRLEN} .r3)'
      System::Free $5
      System::Free $6
      ; A line at a time.
      StrCpy $4 ""
      StrCpy $5 0
      ${Do}
        StrCpy $6 $3 1 $5
        ${If} $6 == ""
        ${OrIf} $6 == "$\n"
          ${If} $4 != ""
            !insertmacro SAY "$1: $4"
          ${EndIf}
          StrCpy $4 ""
          ${If} $6 == ""
            ${Break}
          ${EndIf}
        ${ElseIf} $6 != "$\r"
          StrCpy $4 "$4$6"
        ${EndIf}
        IntOp $5 $5 + 1
      ${Loop}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r2)'
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; The port the host of the folder on the stack listens on: a port set by
; policy (${POLICY_KEY}, the machine's over the user's) comes before the
; settings file's, which comes before the default.
!define POLICY_KEY "Software\Policies\zelkapp\wshost"
!macro POLICY_PORT root
  ${If} $1 == ""
    ClearErrors
    ReadRegDWORD $1 ${root} "${POLICY_KEY}" "port"
    ${If} ${Errors}
      ReadRegStr $1 ${root} "${POLICY_KEY}" "port"
    ${EndIf}
  ${EndIf}
!macroend
Function HostPort
  Exch $0
  Push $1
  StrCpy $1 ""
  !insertmacro POLICY_PORT HKLM
  !insertmacro POLICY_PORT HKCU
  ${If} $1 == ""
    ReadINIStr $1 "$0\${SETTINGS}" "wshost" "port"
  ${EndIf}
  ${If} $1 == ""
    StrCpy $1 ${DEFAULT_PORT}
  ${EndIf}
  StrCpy $0 $1
  Pop $1
  Exch $0
FunctionEnd

; Starts the window-less host of the folder on the stack with its settings
; file and waits, ${HEALTH_WAIT_MS} ms at most, until it answers GET /health on
; the port the file names; pushes 1 when it does. When it does not, or its
; process ends first, says why: the lines its log got meanwhile.
Function StartHost
  Exch $0  ; the folder
  Push $1  ; the port
  Push $2  ; the host log's size before
  Push $3  ; the same of the old log folder's
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8  ; the process
  Push $9  ; the result
  StrCpy $9 0
  Push $0
  Call HostPort
  Pop $1
  Push "${LOG_FOLDER}\wshost.log"
  Call FileSize
  Pop $2
  Push "${OLD_LOG_FOLDER}\wshost.log"
  Call FileSize
  Pop $3
  StrCpy $7 '"$0\wshostw.exe" --config "$0\${SETTINGS}"'
  StrCpy $6 "$0\wshostw.exe"
  System::Alloc 68  ; STARTUPINFOW, zeroed
  Pop $4
  System::Call '*$4(i 68)'
  System::Alloc 16  ; PROCESS_INFORMATION
  Pop $5
  System::Call 'kernel32::CreateProcessW(w r6, w r7, p 0, p 0, i 0, i 0, p 0, w r0, p r4, p r5) i .r6'
  System::Call '*$5(p .r8, p .r4)'
  System::Free $5
  ${If} $6 = 0
    System::Free $4
    !insertmacro SAY "Cannot start $0\wshostw.exe"
    Goto done
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p r4)'
  ${If} $1 = 0
    !insertmacro SAY "Started $7; its settings pick a free port, so it is not asked for /health"
    StrCpy $9 1
    System::Call 'kernel32::CloseHandle(p r8)'
    Goto done
  ${EndIf}
  !insertmacro SAY "Started $7; waiting for GET /health on port $1"
  System::Call 'kernel32::GetTickCount() i .r4'
  ${Do}
    Push $1
    Call HealthAnswers
    Pop $9
    ${If} $9 == 1
      System::Call 'kernel32::GetTickCount() i .r5'
      IntOp $5 $5 - $4
      !insertmacro SAY "The host answers on port $1 ($5 ms after its start)"
      ${Break}
    ${EndIf}
    System::Call 'kernel32::WaitForSingleObject(p r8, i 200) i .r5'
    ${If} $5 = 0
      System::Call 'kernel32::GetExitCodeProcess(p r8, *i .r5)'
      !insertmacro SAY "The host ended at once, with exit code $5"
      ${Break}
    ${EndIf}
    System::Call 'kernel32::GetTickCount() i .r5'
    IntOp $5 $5 - $4
    ${If} $5 > ${HEALTH_WAIT_MS}
      !insertmacro SAY "The host does not answer GET /health on port $1 within ${HEALTH_WAIT_MS} ms"
      ${Break}
    ${EndIf}
  ${Loop}
  System::Call 'kernel32::CloseHandle(p r8)'
  ${If} $9 != 1
    Push "${LOG_FOLDER}\wshost.log"
    Push $2
    Call SayLogTail
    Push "${OLD_LOG_FOLDER}\wshost.log"
    Push $3
    Call SayLogTail
  ${EndIf}
  done:
  StrCpy $0 $9
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; What the uninstall entry says of the installation there is; a downgrade is
; refused unless /DOWNGRADE=1.
Function CheckVersions
  ReadRegStr $OldFolder HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $OldVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  !insertmacro BOOL_OPTION "/DOWNGRADE" 0 $AllowDowngrade
  ${If} $OldVersion != ""
    ${VersionCompare} "$OldVersion" "${VERSION}" $0
    ${If} $0 == 1
      ${If} $AllowDowngrade != 1
        !insertmacro FAIL "Version $OldVersion is installed in $OldFolder, newer than this installer's ${VERSION}: nothing changed (/DOWNGRADE=1 installs ${VERSION} over it)"
      ${EndIf}
      !insertmacro SAY "Installing version ${VERSION} over the newer $OldVersion, as /DOWNGRADE=1 asks"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "wshost and the module (required)" SEC_HOST
  SectionIn RO
  SetOutPath "$INSTDIR"
  Call PrepareChange
  ClearErrors
  File "${STAGE}/wshost.exe"
  File "${STAGE}/wshostw.exe"
  File "${STAGE}/mod_websocket_zelkapp.dll"
  SetOutPath "$INSTDIR\web"
  !insertmacro CLIENT_FILES INSTALL_WEB_FILE
  SetOutPath "$INSTDIR"
  ${If} ${Errors}
    !insertmacro FAIL "Cannot write the files to $INSTDIR: is wshost.exe of this folder still running?"
  ${EndIf}
  CreateDirectory "${LOG_FOLDER}"
  Call WriteSettings
  ClearErrors
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  WriteRegStr HKCU "${RUN_KEY}" "${NAME}" '"$INSTDIR\wshostw.exe" --config "$INSTDIR\${SETTINGS}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\wshost.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; A copy in the temp folder that the command waits for: a program run from
  ; the folder could not remove its own file (QuietUninstall below).
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" \
    '"$SYSDIR\cmd.exe" /d /c copy /y "$INSTDIR\uninstall.exe" "%TEMP%\${NAME}-uninstall.exe" >nul && "%TEMP%\${NAME}-uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} ${Errors}
    !insertmacro FAIL "Cannot write the uninstaller or its registry entries"
  ${EndIf}
SectionEnd

Section "The demo: certificate component, page and catalogue" SEC_DEMO
  Call FindForeignServer
  ${If} $ForeignServer != ""
    !insertmacro SAY "The demo component is left out: its class ${MAIN_CLASS} is registered to $ForeignServer, another component, which stays as it is"
    !insertmacro RAISE_EXIT_CODE 3
    MessageBox MB_OK|MB_ICONINFORMATION "The demo component is left out: its class is registered to$\r$\n$ForeignServer,$\r$\nanother component, which stays as it is. The rest is installed." /SD IDOK
    Return
  ${EndIf}
  StrCpy $Demo 1
  SetOutPath "$INSTDIR"
  ClearErrors
  File "${STAGE}/${DEMO_DLL}"
  SetOutPath "$INSTDIR\web"
  !insertmacro DEMO_PAGE_FILES INSTALL_WEB_FILE
  SetOutPath "$INSTDIR"
  ${If} ${Errors}
    !insertmacro FAIL "Cannot write $INSTDIR\${DEMO_DLL} or the demo page"
  ${EndIf}
  ; regsvr32 of the system's own bitness folder for 32-bit programs: the
  ; component is a 32-bit DLL.
  ExecWait '"$SYSDIR\regsvr32.exe" /s "$INSTDIR\${DEMO_DLL}"' $0
  ${If} $0 != 0
    !insertmacro FAIL "regsvr32 could not register $INSTDIR\${DEMO_DLL} (exit code $0)"
  ${EndIf}
SectionEnd

; An installation without the demo over one with it takes the demo away: the
; component with its registration (a class registered to another file stays),
; its page, and COM.idl while that is still the demo's own.
Section "-remove the demo when it is left out"
  ${If} $Demo != 1
  ${AndIf} ${FileExists} "$INSTDIR\${DEMO_DLL}"
    !insertmacro SAY "Removing the demo component, its page and its catalogue from $INSTDIR"
    StrCpy $DemoFolder $INSTDIR
    !insertmacro DEMO_CLASSES REMOVE_OWN_CLASS
    ClearErrors
    Delete "$INSTDIR\${DEMO_DLL}"
    !insertmacro DEMO_PAGE_FILES REMOVE_WEB_FILE
    ${If} ${Errors}
      !insertmacro FAIL "Cannot remove $INSTDIR\${DEMO_DLL} or the demo page"
    ${EndIf}
    ${If} $Idl == ""
    ${AndIf} ${FileExists} "$INSTDIR\COM.idl"
      InitPluginsDir
      File "/oname=$PLUGINSDIR\demo-COM.idl" "${STAGE}/COM.idl"
      Push "$INSTDIR\COM.idl"
      Push "$PLUGINSDIR\demo-COM.idl"
      Call FilesEqual
      Pop $0
      ${If} $0 == 1
        !insertmacro SAY "Removing $INSTDIR\COM.idl, the demo's catalogue, with the demo"
        Delete "$INSTDIR\COM.idl"
      ${Else}
        !insertmacro SAY "Keeping $INSTDIR\COM.idl: it is not the demo's"
      ${EndIf}
    ${EndIf}
  ${EndIf}
SectionEnd

; COM.idl: the one /IDL= names; else the one there is; else the demo's, with
; the demo only.
Section "-catalogue"
  ClearErrors
  ${If} $Idl != ""
    !insertmacro SAY "Installing $Idl as $INSTDIR\COM.idl"
    CopyFiles /SILENT "$Idl" "$INSTDIR\COM.idl"
  ${ElseIf} ${FileExists} "$INSTDIR\COM.idl"
    !insertmacro SAY "Keeping $INSTDIR\COM.idl"
  ${ElseIf} $Demo == 1
    SetOutPath "$INSTDIR"
    File "${STAGE}/COM.idl"
  ${Else}
    !insertmacro SAY "No COM.idl in $INSTDIR: the host knows no method until the component vendor's is there (/IDL=PATH)"
  ${EndIf}
  ${If} ${Errors}
    !insertmacro FAIL "Cannot write $INSTDIR\COM.idl"
  ${EndIf}
SectionEnd

!ifdef EXTRA_FILE
Section "-the extra file of an installer built for the upgrade test"
  SetOutPath "$INSTDIR"
  ClearErrors
  File "${EXTRA_FILE}"
  ${If} ${Errors}
    !insertmacro FAIL "Cannot write $INSTDIR\${EXTRA_FILE}"
  ${EndIf}
SectionEnd
!endif

; The files are in place: what the version before had and this one lacks
; goes, the record is written, a moved installation's folder is removed, and
; the host started must answer.
Section "-record, tidy and start"
  GetFunctionAddress $0 RemoveRetiredOne
  Push "$INSTDIR\${RECORD}"
  Push $0
  Call ForEachFile
  Call WriteRecord
  ${If} $OldFolder != ""
  ${AndIf} $OldFolder != $INSTDIR
    Call RemoveMovedInstallation
  ${EndIf}
  StrCpy $Changing 0
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${If} $StartNow == 1
    Push $INSTDIR
    Call StartHost
    Pop $0
    ${If} $0 != 1
      !insertmacro RAISE_EXIT_CODE 4
    ${EndIf}
  ${EndIf}
SectionEnd

Function .onInit
  SetShellVarContext current
  StrCpy $ExitCode 0
  StrCpy $Demo 0
  ${GetParameters} $R0
  StrCpy $Port ${DEFAULT_PORT}
  ClearErrors
  ${GetOptions} $R0 "/PORT=" $R1
  ${IfNot} ${Errors}
    IntOp $R2 $R1 + 0
    ${If} "$R2" != "$R1"
    ${OrIf} $R2 < 1
    ${OrIf} $R2 > 65535
      !insertmacro FAIL "/PORT takes a port from 1 to 65535, not $\"$R1$\""
    ${EndIf}
    StrCpy $Port $R2
  ${EndIf}
  !insertmacro BOOL_OPTION "/DEMO" 1 $R1
  ${If} $R1 == 0
    !insertmacro UnselectSection ${SEC_DEMO}
  ${EndIf}
  !insertmacro BOOL_OPTION "/START" 1 $StartNow
  StrCpy $Idl ""
  ClearErrors
  ${GetOptions} $R0 "/IDL=" $R1
  ${IfNot} ${Errors}
    ${IfNot} ${FileExists} "$R1"
      !insertmacro FAIL "/IDL names no file: $R1"
    ${EndIf}
    Push "$R1"
    Call IsUtf16
    Pop $R2
    ${If} $R2 == 1
      !insertmacro FAIL "$R1 is UTF-16: save it as UTF-8 or in the ANSI code page"
    ${EndIf}
    StrCpy $Idl $R1
  ${EndIf}
  Call CheckVersions
FunctionEnd

Var UnLeft  ; 1 when a file could not be removed
; Removes a file the record or this version names; uninstall.exe comes last.
Function un.RemoveOne
  Exch $0
  ${If} $0 != "uninstall.exe"
  ${AndIf} ${FileExists} "$INSTDIR\$0"
    ClearErrors
    Delete "$INSTDIR\$0"
    ${If} ${Errors}
      !insertmacro SAY "Cannot remove $INSTDIR\$0"
      StrCpy $UnLeft 1
    ${EndIf}
  ${EndIf}
  Pop $0
FunctionEnd

; The one log folder goes with everything in it (request logs of any name,
; wshost.log, setup.log); of the folder hosts wrote to before, the host's and
; the request logs go, and the folder when nothing else is left in it.
Function un.RemoveLogs
  ClearErrors
  ${If} $LeftFiles > 0
    ; setup.log names the files that stay; it stays with them (a silent run
    ; has no other witness).
    InitPluginsDir
    Rename "${SETUP_LOG}" "$PLUGINSDIR\setup.log"
    RMDir /r "${LOG_FOLDER}"
    CreateDirectory "${LOG_FOLDER}"
    Rename "$PLUGINSDIR\setup.log" "${SETUP_LOG}"
    !insertmacro SAY "Kept $LeftFiles files in $INSTDIR that were not installed; this log stays in ${LOG_FOLDER}"
    Goto old_folder
  ${EndIf}
  RMDir /r "${LOG_FOLDER}"
  ${If} ${FileExists} "${LOG_FOLDER}\*.*"
    !insertmacro SAY "Cannot remove everything in ${LOG_FOLDER}"
    StrCpy $UnLeft 1
  ${Else}
    StrCpy $LogGone 1
  ${EndIf}
  old_folder:
  Delete "${OLD_LOG_FOLDER}\wshost.log"
  Delete "${OLD_LOG_FOLDER}\wshost.log.*"
  Delete "${OLD_LOG_FOLDER}\requests-*.log"
  Delete "${OLD_LOG_FOLDER}\requests-*.log.*"
  RMDir "${OLD_LOG_FOLDER}"
FunctionEnd

; uninstall.exe, when it is not the program running: NSIS's own copy in the
; temp folder and the QuietUninstallString's both run elsewhere; the first
; starts this one and ends, so its file may be held for a moment. One that
; stays keeps the entry, to run it again.
Function un.RemoveSelf
  ${If} $EXEDIR == $INSTDIR
    !insertmacro SAY "$INSTDIR\uninstall.exe is the program running: remove it, and the folder, once it has ended"
    Return
  ${EndIf}
  ${ForEach} $0 1 50 + 1
    ClearErrors
    Delete "$INSTDIR\uninstall.exe"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    Sleep 100
  ${Next}
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    !insertmacro SAY "Cannot remove $INSTDIR\uninstall.exe"
    StrCpy $UnLeft 1
  ${EndIf}
FunctionEnd

; Takes away what the installation made, by its record: the files of this
; version and those the record names (files the user added stay), the log
; folder and the registry entries; the uninstaller's own entry goes last, and
; stays (with exit code 2) when something could not be removed, so that it
; can be run again.
Section "Uninstall"
  SetShellVarContext current
  Push $INSTDIR
  Call un.StopHosts
  Pop $0
  ; The demo DLL is of the uninstaller's own version, whose unregistration
  ; leaves a registration of the class that names another file alone.
  ${If} ${FileExists} "$INSTDIR\${DEMO_DLL}"
    ExecWait '"$SYSDIR\regsvr32.exe" /s /u "$INSTDIR\${DEMO_DLL}"'
  ${EndIf}
  DeleteRegValue HKCU "${RUN_KEY}" "${NAME}"
  StrCpy $UnLeft 0
  GetFunctionAddress $0 un.RemoveOne
  Push "$INSTDIR\${RECORD}"
  Push $0
  Call un.ForEachFile
  Push "${SETTINGS}"
  Call un.RemoveOne
  ; Files the user added stay, and are named.
  StrCpy $LeftFiles 0
  ${If} ${FileExists} "$INSTDIR\*.*"
    ${Locate} "$INSTDIR" "/L=F" "un.NoteLeftFile"
  ${EndIf}
  RMDir "$INSTDIR\web"
  ${If} $UnLeft == 1
    !insertmacro SAY "Some files could not be removed: is a host of $INSTDIR still running? Run the uninstaller again once it has ended."
    SetErrorLevel 2
    Abort
  ${EndIf}
  Call un.RemoveLogs
  ${If} $UnLeft == 1
    SetErrorLevel 2
    Abort
  ${EndIf}
  Call un.RemoveSelf
  ${If} $UnLeft == 1
    SetErrorLevel 2
    Abort
  ${EndIf}
  Delete "$INSTDIR\${RECORD}"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Locate's callback for each file left in $INSTDIR ($R9): names it, counts it.
; The uninstaller and the record go last; a file it could not remove is not
; the user's.
Function un.NoteLeftFile
  StrLen $R0 "$INSTDIR\"
  StrCpy $R1 $R9 "" $R0
  ${If} $R1 != "uninstall.exe"
  ${AndIf} $R1 != "${RECORD}"
    Push $R1
    Call un.IsOwnFile
    Pop $R0
    ${If} $R0 == 0
      IntOp $LeftFiles $LeftFiles + 1
      !insertmacro SAY "Keeping $R9: it was not installed"
    ${EndIf}
  ${EndIf}
  Push ""
FunctionEnd
