// The records of local AI as the program sends them.
export type AiChoice = 'undecided' | 'later' | 'never' | 'enabled';
export type AiPhase = 'disabled' | 'downloading' | 'paused' | 'verifying' | 'benchmarking' | 'models_ready' | 'error';

export interface AiDownload {
    id: string;
    filename: string;
    bytes: number;
    total: number;
    verified_bytes: number;
    verified: boolean;
}

export interface AiBenchmark {
    model_id: string;
    model_sha256: string;
    generated_tokens: number;
    tokens_per_second: number | null;
    measured_at: string;
}

export interface AiStatus {
    choice: AiChoice;
    phase: AiPhase;
    hardware: {tier: string; memory_bytes: number | null; cpu_cores: number; free_disk_bytes: number | null};
    language_model_id: string;
    downloads: AiDownload[];
    error: string | null;
    runtime_available: boolean;
    benchmarks: AiBenchmark[];
    // The id and values of the error's text; absent for words the program did not write.
    error_text?: string;
    error_args?: unknown[];
}
