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
; holding the programs, the DLLs, COM.idl and web/), WEB_FILES (web_files.nsh:
; which files of web/ are the browser client and which the demo page) and
; OUTFILE.
;
; Silent installation: setup.exe /S [/PORT=N] [/DEMO=0|1] [/START=0|1] [/IDL=PATH] [/D=FOLDER]
;   /PORT=N    the port in a new settings file (an existing wshost.ini is kept)
;   /DEMO=0    without the demo (component, page, catalogue; by default with it);
;              over an installation with the demo, takes it away
;   /START=0   without starting the host at the end (it starts at the next log-on)
;   /IDL=PATH  the COM.idl to install (the component vendor's), in UTF-8 or the
;              ANSI code page; without it an existing COM.idl is kept, and the
;              demo's is installed only with the demo and only when there is none
;   /D=FOLDER  another program folder (last on the line, unquoted)
; A 0/1 option takes 0 or 1 only (BOOL_OPTION); any other value is refused.
; The demo component is never installed over a registration of the main class
; that names another file (the vendor's component): the demo is left out (exit
; code 3). Taking the demo away removes the class only where it names the
; demo's DLL: the uninstaller through the component's own DllUnregisterServer,
; an installation without the demo by itself (REMOVE_OWN_CLASS).
; Exit codes (of two that apply, the higher):
;   0  installed as asked
;   1  cancelled by the user
;   2  failed, and the machine is as it was: a bad option, a refused downgrade,
;      a failure before anything changed, or one after which the previous
;      installation was restored (and started again when it ran)
;   3  installed, but without the demo component, because the main class is
;      registered to a file other than the demo's (its path in setup.log)
;   4  installed, but the host it started did not answer /health in time; its
;      reason (the last lines of its wshost.log) is in setup.log
;   5  failed after the previous installation was stopped, and it could not
;      all be restored: what is there was started again

Unicode true
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh
!include WinMessages.nsh

!ifndef VERSION | STAGE | WEB_FILES | OUTFILE
  !error "VERSION, STAGE, WEB_FILES and OUTFILE come from the build"
!endif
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

Name "${DISPLAY_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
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
; 1 when this run installs the demo: chosen, and the main class is not
; another file's.
Var Demo
; The registration of a demo class that names another file, when there is one.
Var ForeignServer
; The exit code so far (RAISE_EXIT_CODE).
Var ExitCode
; How many files the uninstaller found that it had not installed.
Var LeftFiles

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

; Says why, and ends the installation with exit code 2.
!macro FAIL text
  !insertmacro SAY "${text}"
  SetErrorLevel 2
  MessageBox MB_OK|MB_ICONSTOP "${text}" /SD IDOK
  Abort
!macroend

; Ends every window-less host that runs from $INSTDIR: finds each stop window,
; asks its process for the program's path, sends WM_CLOSE to those of this
; folder and waits for the process; one that does not end in time is ended.
; Hosts of other folders (a developer's) are left alone. The console host has
; no stop window: a running one makes the writes below fail.
!macro STOP_HOSTS prefix
Function ${prefix}StopHosts
  Push $0  ; the window
  Push $1  ; its process id
  Push $2  ; the process
  Push $3  ; the program's path
  Push $4  ; results
  Push $5  ; windows seen, a bound on the search
  StrCpy $0 0
  StrCpy $5 0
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
    ${If} $3 != "$INSTDIR\wshostw.exe"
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
  CreateDirectory "${LOG_FOLDER}"
  ClearErrors
  FileOpen $1 "${SETUP_LOG}" a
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
; user's or the machine's) names when that is not this folder's demo DLL:
; environment strings expanded, compared without regard to case, as Windows
; compares paths.
!macro CHECK_CLASS_SERVER_UNDER root class
  ${If} $ForeignServer == ""
    ReadRegStr $0 ${root} "Software\Classes\CLSID\${class}\InprocServer32" ""
    ExpandEnvStrings $0 $0
    ${If} $0 != ""
    ${AndIf} $0 != "$INSTDIR\${DEMO_DLL}"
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

; Takes a demo class's registration away, under each root, only where it
; names this folder's demo DLL, as the component's own DllUnregisterServer
; does. The installer does it itself rather than through regsvr32 /u: the DLL
; it takes away may be an older version's, whose unregistration removed the
; class whichever file it named.
!macro REMOVE_OWN_CLASS_UNDER root class
  ReadRegStr $0 ${root} "Software\Classes\CLSID\${class}\InprocServer32" ""
  ExpandEnvStrings $0 $0
  ${If} $0 == "$INSTDIR\${DEMO_DLL}"
    DeleteRegKey ${root} "Software\Classes\CLSID\${class}"
  ${EndIf}
!macroend
!macro REMOVE_OWN_CLASS class
  !insertmacro DEMO_CLASS_ROOTS REMOVE_OWN_CLASS_UNDER "${class}"
!macroend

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

Section "wshost and the module (required)" SEC_HOST
  SectionIn RO
  SetOutPath "$INSTDIR"
  Call StopHosts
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
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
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

Section "-size and start"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${If} $StartNow == 1
    !insertmacro SAY "Starting the host"
    Exec '"$INSTDIR\wshostw.exe" --config "$INSTDIR\${SETTINGS}"'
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
FunctionEnd

; Takes away what the installation made, the logs folder ${LOG_FOLDER} too;
; a file that the user added to the program folder stays, and is named. The
; uninstaller's own entry goes last, and stays (with exit code 2) when
; something could not be removed, so that it can be run again.
Section "Uninstall"
  SetShellVarContext current
  Call un.StopHosts
  ; The demo DLL is of the uninstaller's own version, whose unregistration
  ; leaves a registration of the class that names another file alone.
  ${If} ${FileExists} "$INSTDIR\${DEMO_DLL}"
    ExecWait '"$SYSDIR\regsvr32.exe" /s /u "$INSTDIR\${DEMO_DLL}"'
  ${EndIf}
  DeleteRegValue HKCU "${RUN_KEY}" "${NAME}"
  ClearErrors
  Delete "$INSTDIR\wshost.exe"
  Delete "$INSTDIR\wshostw.exe"
  Delete "$INSTDIR\mod_websocket_zelkapp.dll"
  Delete "$INSTDIR\${DEMO_DLL}"
  Delete "$INSTDIR\COM.idl"
  Delete "$INSTDIR\${SETTINGS}"
  !insertmacro CLIENT_FILES REMOVE_WEB_FILE
  !insertmacro DEMO_PAGE_FILES REMOVE_WEB_FILE
  Delete "${LOG_FOLDER}\requests.log"
  Delete "${LOG_FOLDER}\requests.log.1"
  Delete "${LOG_FOLDER}\wshost.log"
  Delete "${LOG_FOLDER}\wshost.log.1"
  ${If} ${Errors}
    !insertmacro SAY "Some files could not be removed: is a host of $INSTDIR still running?"
    SetErrorLevel 2
    Abort
  ${EndIf}
  ; Run in place (_?=), the uninstaller cannot remove itself; its caller does.
  Delete "$INSTDIR\uninstall.exe"
  ; Files the user added stay, and are named; setup.log, which names them,
  ; stays with them (a silent run has no other witness).
  StrCpy $LeftFiles 0
  ${If} ${FileExists} "$INSTDIR\*.*"
    ${Locate} "$INSTDIR" "/L=F" "un.NoteLeftFile"
  ${EndIf}
  ${If} $LeftFiles = 0
    RMDir /r "${LOG_FOLDER}"
  ${Else}
    !insertmacro SAY "Kept $LeftFiles files in $INSTDIR that were not installed; this log stays in ${LOG_FOLDER}"
  ${EndIf}
  RMDir "$INSTDIR\web"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Locate's callback for each file left in $INSTDIR ($R9): names it, counts it.
Function un.NoteLeftFile
  StrLen $R0 "$INSTDIR\"
  StrCpy $R1 $R9 "" $R0
  ${If} $R1 != "uninstall.exe"
    IntOp $LeftFiles $LeftFiles + 1
    !insertmacro SAY "Keeping $R9: it was not installed"
  ${EndIf}
  Push ""
FunctionEnd
