; The per-user installer of the host, the module, the demo page and (a
; component one may leave out) the demo certificate component. It installs
; into the user's program folder without asking for elevation, writes the
; settings file, starts the window-less host at every log-on from the user's
; Run key, and registers an uninstaller that takes all of it away again.
; A host of this installation that is running is stopped first (its stop
; window is sent WM_CLOSE, as wshost/platform/stop_window.h describes), because a
; running program cannot be replaced; a file that still cannot be written
; fails the installation rather than leaving an old file behind unnoticed.
;
; Given by the build (installer/CMakeLists.txt): VERSION, STAGE (the folder
; holding the programs, the DLLs, COM.idl and web/) and OUTFILE.
;
; Silent installation: setup.exe /S [/PORT=N] [/DEMO=0] [/START=0] [/IDL=PATH] [/D=FOLDER]
;   /PORT=N    the port in a new settings file (an existing wshost.ini is kept)
;   /DEMO=0    without the demo certificate component (it is installed by default)
;   /START=0   without starting the host at the end (it starts at the next log-on)
;   /IDL=PATH  the COM.idl to install (the component vendor's) instead of the demo's
;   /D=FOLDER  another program folder (last on the line, unquoted)
; Exit code 0 when everything was installed, 2 when something was not.

Unicode true
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh
!include WinMessages.nsh

!ifndef VERSION | STAGE | OUTFILE
  !error "VERSION, STAGE and OUTFILE come from the build"
!endif

!define NAME "zelkapp-wshost"
!define DISPLAY_NAME "wshost with mod_websocket_zelkapp"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The class of the window-less host's stop window (wshost/platform/stop_window.h).
!define STOP_CLASS "zelkapp.wshost.stop"
!define DEMO_DLL "zelk_demo_component.dll"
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

Var Port
Var StartNow
Var Idl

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

Section "wshost and the module (required)" SEC_HOST
  SectionIn RO
  SetOutPath "$INSTDIR"
  Call StopHosts
  ClearErrors
  File "${STAGE}/wshost.exe"
  File "${STAGE}/wshostw.exe"
  File "${STAGE}/mod_websocket_zelkapp.dll"
  File /r "${STAGE}/web"
  ${If} $Idl == ""
    File "${STAGE}/COM.idl"
  ${Else}
    CopyFiles /SILENT "$Idl" "$INSTDIR\COM.idl"
  ${EndIf}
  ${If} ${Errors}
    !insertmacro FAIL "Cannot write the files to $INSTDIR: is wshost.exe of this folder still running?"
  ${EndIf}
  CreateDirectory "${LOG_FOLDER}"
  Call WriteSettings
  ClearErrors
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${RUN_KEY}" "${NAME}" '"$INSTDIR\wshostw.exe" --config "$INSTDIR\${SETTINGS}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} ${Errors}
    !insertmacro FAIL "Cannot write the uninstaller or its registry entries"
  ${EndIf}
SectionEnd

Section "Demo certificate component" SEC_DEMO
  SetOutPath "$INSTDIR"
  ClearErrors
  File "${STAGE}/${DEMO_DLL}"
  ${If} ${Errors}
    !insertmacro FAIL "Cannot write $INSTDIR\${DEMO_DLL}"
  ${EndIf}
  ; regsvr32 of the system's own bitness folder for 32-bit programs: the
  ; component is a 32-bit DLL.
  ExecWait '"$SYSDIR\regsvr32.exe" /s "$INSTDIR\${DEMO_DLL}"' $0
  ${If} $0 != 0
    !insertmacro FAIL "regsvr32 could not register $INSTDIR\${DEMO_DLL} (exit code $0)"
  ${EndIf}
SectionEnd

; An installation without the demo over one with it takes the demo away.
Section "-remove the demo component when it is left out"
  ${IfNot} ${SectionIsSelected} ${SEC_DEMO}
  ${AndIf} ${FileExists} "$INSTDIR\${DEMO_DLL}"
    ExecWait '"$SYSDIR\regsvr32.exe" /s /u "$INSTDIR\${DEMO_DLL}"'
    ClearErrors
    Delete "$INSTDIR\${DEMO_DLL}"
    ${If} ${Errors}
      !insertmacro FAIL "Cannot remove $INSTDIR\${DEMO_DLL}"
    ${EndIf}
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
  ClearErrors
  ${GetOptions} $R0 "/DEMO=" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R1 == 0
    !insertmacro UnselectSection ${SEC_DEMO}
  ${EndIf}
  StrCpy $StartNow 1
  ClearErrors
  ${GetOptions} $R0 "/START=" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R1 == 0
    StrCpy $StartNow 0
  ${EndIf}
  StrCpy $Idl ""
  ClearErrors
  ${GetOptions} $R0 "/IDL=" $R1
  ${IfNot} ${Errors}
    ${IfNot} ${FileExists} "$R1"
      !insertmacro FAIL "/IDL names no file: $R1"
    ${EndIf}
    StrCpy $Idl $R1
  ${EndIf}
FunctionEnd

; Takes away what the installation made, the host's logs in ${LOG_FOLDER}
; too; the uninstaller's own entry goes last, and stays (with exit code 2)
; when something could not be removed, so that it can be run again.
Section "Uninstall"
  SetShellVarContext current
  Call un.StopHosts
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
  RMDir /r "$INSTDIR\web"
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
  Delete "${SETUP_LOG}"
  RMDir "${LOG_FOLDER}"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd
